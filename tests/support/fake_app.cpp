/*
 * Records what command code does to the shell so tests can inspect it afterwards. Window calls,
 * emitted events, exit codes and the stayed mark are each stored under a mutex and read back as
 * copies, so a command thread and the test thread can use them together. RecordedReply hands out
 * Reply callbacks that share one state block with it; a callback stores the latest kind and text
 * and wakes wait. make_state builds an AppState rooted in a temporary folder.
 */
#include "support/fake_app.h"

#include <chrono>
#include <stdexcept>

namespace dunmarra::test {

void FakeWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> FakeWindow::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeApp::emit(std::string_view name, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::move(payload_json)});
}

void FakeApp::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

void FakeApp::exit_if_hidden(int code) {
  // A shown window only sets stayed. With no window or a hidden one, control reaches exit, which
  // takes mutex_ itself, so the lock must not be held at that call.
  if (window && window->shown()) {
    std::lock_guard lock(mutex_);
    stayed_ = true;
    return;
  }
  exit(code);
}

bool FakeApp::stayed() {
  std::lock_guard lock(mutex_);
  return stayed_;
}

std::vector<EmittedEvent> FakeApp::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<int> FakeApp::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

Reply RecordedReply::reply() {
  // The callback holds the shared block by shared_ptr, so it stays usable after this RecordedReply
  // is gone; each call bumps count and overwrites answer.
  return Reply([shared = shared_](ReplyKind kind, std::string text) {
    std::lock_guard lock(shared->mutex);
    ++shared->count;
    shared->answer = std::make_pair(kind, std::move(text));
    shared->answered.notify_all();
  });
}

bool RecordedReply::wait(double seconds) {
  std::unique_lock lock(shared_->mutex);
  // The predicate returns at once if the answer came before the wait, and it ignores spurious
  // wake-ups.
  return shared_->answered.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [&] { return shared_->answer.has_value(); });
}

bool RecordedReply::answered() {
  std::lock_guard lock(shared_->mutex);
  return shared_->answer.has_value();
}

ReplyKind RecordedReply::kind() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->answer) throw std::logic_error("no answer yet");
  return shared_->answer->first;
}

std::string RecordedReply::text() {
  std::lock_guard lock(shared_->mutex);
  if (!shared_->answer) throw std::logic_error("no answer yet");
  return shared_->answer->second;
}

std::unique_ptr<AppState> make_state(const TempFolder& root, Settings settings, std::string download_base,
                                     std::string website_base) {
  auto data_dir = root / "Dunmarra";
  std::filesystem::create_directories(data_dir);
  auto http = HttpClient::create(HttpClientOptions{"Dunmarra-Launcher/0.2.26", std::chrono::seconds(15)});
  // A failed client creation surfaces as an exception carrying the client's error text.
  if (!http) throw std::runtime_error(http.error());
  AppConfig config = AppConfig::built_in();
  config.download_base = std::move(download_base);
  config.website_base = std::move(website_base);
  return std::make_unique<AppState>(data_dir, data_dir / "game", root / "logs", std::move(*http), std::move(config),
                                    std::move(settings));
}

}  // namespace dunmarra::test
