#include "core/app_handle.h"

#include <mutex>

namespace dunmarra {

// What the lasting copies reach: the handle, until it is retired. The mutex is held across each
// forwarded call, so retiring waits for one in progress and no call starts afterwards.
struct AppHandle::Target {
  std::mutex mutex;
  AppHandle* handle = nullptr;
};

class AppHandle::LastingCopy final : public AppHandle {
 public:
  explicit LastingCopy(std::shared_ptr<Target> original) : original_(std::move(original)) {}

  void emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(original_->mutex);
    if (original_->handle != nullptr) original_->handle->emit(name, std::move(payload_json));
  }
  std::shared_ptr<WindowHandle> main_window() override {
    std::lock_guard lock(original_->mutex);
    return original_->handle != nullptr ? original_->handle->main_window() : nullptr;
  }
  void exit(int code) override {
    std::lock_guard lock(original_->mutex);
    if (original_->handle != nullptr) original_->handle->exit(code);
  }
  void exit_if_hidden(int code) override {
    std::lock_guard lock(original_->mutex);
    if (original_->handle != nullptr) original_->handle->exit_if_hidden(code);
  }

 private:
  std::shared_ptr<Target> original_;
};

AppHandle::AppHandle() : target_(std::make_shared<Target>()) { target_->handle = this; }

// A fallback for an implementation that did not retire its copies itself.
AppHandle::~AppHandle() { retire_lasting_copies(); }

std::shared_ptr<AppHandle> AppHandle::lasting_copy() { return std::make_shared<LastingCopy>(target_); }

void AppHandle::retire_lasting_copies() {
  std::lock_guard lock(target_->mutex);
  target_->handle = nullptr;
}

}  // namespace dunmarra
