#pragma once
// Shared by the play suites: a stand-in for the game client and an application handle that lets a
// test wait for the game's exit.
//
// The fake game is a shell script installed as VureveZeRazu.exe. It writes what it was started with
// to its standard output (client.log), one "key=value" line each, reads its standard input, and ends
// as the file "exit-with" in its working folder says: a number is its exit code, "kill" ends it by
// SIGKILL, no file exits 0.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_state.h"
#include "support/fake_app.h"
#include "support/temp_folder.h"

namespace dunmarra::test {

inline constexpr std::string_view FAKE_GAME = R"script(#!/bin/sh
echo "run=begin"
echo "language=${DMR_LANGUAGE-unset}"
echo "folder=$(pwd)"
echo "arguments=$#"
ls -l /proc/$$/fd
if read line; then echo "stdin=data"; else echo "stdin=eof"; fi
echo "run=end"
ending=$(cat exit-with 2>/dev/null)
if [ "$ending" = kill ]; then kill -9 $$; fi
exit "${ending:-0}"
)script";

inline void install_fake_game(const std::filesystem::path& game_dir) {
  const auto exe = game_dir / GAME_EXE_NAME;
  write_text(exe, FAKE_GAME);
  ::chmod(exe.c_str(), 0755);
}

// What the last run of the fake game in `client_log` recorded: "language", "folder", "arguments",
// "stdin", "run" and "fd N" for each descriptor the game holds but the script's own (the shell keeps
// the script open).
inline std::map<std::string, std::string> last_game_run(const std::string& client_log) {
  std::map<std::string, std::string> record;
  const std::size_t begin = client_log.rfind("run=begin\n");
  if (begin == std::string::npos) return record;
  std::string_view rest = std::string_view(client_log).substr(begin);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // ls -l lines: "lrwx------ 1 user group 64 Dec 13 19:40 1 -> /path/client.log".
    if (const std::size_t arrow = line.find(" -> "); arrow != std::string_view::npos) {
      const std::string target(line.substr(arrow + 4));
      const std::string_view before = line.substr(0, arrow);
      if (!target.ends_with(GAME_EXE_NAME)) record["fd " + std::string(before.substr(before.rfind(' ') + 1))] = target;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    record[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  return record;
}

// A FakeApp that a test can wait on, and that notes whether the record of the running game was
// already cleared when "game-exited" went out.
class WatchedApp : public FakeApp {
 public:
  explicit WatchedApp(std::function<bool()> game_recorded = {}) : game_recorded_(std::move(game_recorded)) {}
  ~WatchedApp() override { retire_lasting_copies(); }

  void emit(std::string_view name, std::string payload_json) override {
    const bool recorded = game_recorded_ && game_recorded_();
    FakeApp::emit(name, std::move(payload_json));
    std::lock_guard lock(mutex_);
    if (name == "game-exited") {
      watchers_ending_.insert(std::this_thread::get_id());
      recorded_at_exit_ = recorded_at_exit_ || recorded;
    }
    changed_.notify_all();
  }

  // A watcher's last use of the application is this look-up, after its event: only once it has
  // made it may the test end and destroy the application.
  std::shared_ptr<WindowHandle> main_window() override {
    auto found = FakeApp::main_window();
    std::lock_guard lock(mutex_);
    if (watchers_ending_.erase(std::this_thread::get_id()) > 0) ++exits_;
    changed_.notify_all();
    return found;
  }

  void exit(int code) override {
    if (on_exit) on_exit();
    FakeApp::exit(code);
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }

  // Waits (generously) until `count` watchers sent "game-exited" and are done with the application.
  bool wait_for_exits(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return exits_ >= count; });
  }
  bool wait_for_exit_request() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return exit_code().has_value(); });
  }
  bool recorded_at_exit() {
    std::lock_guard lock(mutex_);
    return recorded_at_exit_;
  }

  // Runs when the launcher asks to end, before the request is recorded.
  std::function<void()> on_exit;

 private:
  std::function<bool()> game_recorded_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::thread::id> watchers_ending_;
  int exits_ = 0;
  bool recorded_at_exit_ = false;
};

}  // namespace dunmarra::test
