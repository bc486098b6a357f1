#pragma once
// Stand-ins for the shell in command tests: an AppHandle that records events and window calls, a
// recording reply, and an AppState in a temporary data folder.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/command_call.h"
#include "support/temp_folder.h"

namespace dunmarra::test {

class FakeWindow : public WindowHandle {
 public:
  void minimize() override { record("minimize"); }
  void unminimize() override { record("unminimize"); }  // a hidden window stays hidden
  void focus() override {
    shown_ = true;  // presenting shows a hidden window
    record("focus");
  }
  void hide() override {
    shown_ = false;
    record("hide");
    if (on_hide) on_hide();
  }
  std::optional<MonitorSize> monitor_size() override { return monitor; }
  std::vector<std::string> calls();
  bool shown() const { return shown_; }

  std::optional<MonitorSize> monitor;
  // Runs on the caller's thread after a hide was recorded.
  std::function<void()> on_hide;

 private:
  void record(std::string call);
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<bool> shown_{true};
};

struct EmittedEvent {
  std::string name;
  std::string payload;
  bool operator==(const EmittedEvent&) const = default;
};

class FakeApp : public AppHandle {
 public:
  ~FakeApp() override { retire_lasting_copies(); }
  void emit(std::string_view name, std::string payload_json) override;
  std::shared_ptr<WindowHandle> main_window() override { return window; }
  void exit(int code) override;
  // Exits (through exit) unless the window is shown; then `stayed()` says so.
  void exit_if_hidden(int code) override;
  bool stayed();

  std::vector<EmittedEvent> events();
  std::optional<int> exit_code();

  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();

 private:
  std::mutex mutex_;
  std::vector<EmittedEvent> events_;
  std::optional<int> exit_code_;
  bool stayed_ = false;
};

// What a call was answered with; `wait` blocks until the answer (for asynchronous commands).
class RecordedReply {
 public:
  Reply reply();
  // Waits up to `seconds` for the answer; false on time-out.
  bool wait(double seconds = 10);
  bool answered();
  ReplyKind kind();
  std::string text();

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::pair<ReplyKind, std::string>> answer;
    int count = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// An AppState whose data folder is <temp>/Dunmarra, with a real HTTP client and the given
// download and website bases (default: an address nothing listens on).
std::unique_ptr<AppState> make_state(const TempFolder& root, Settings settings = {},
                                     std::string download_base = "http://127.0.0.1:9",
                                     std::string website_base = "http://127.0.0.1:9");

}  // namespace dunmarra::test
