#pragma once
// An elastic pool of threads for the asynchronous commands and their blocking work. Commands block
// on HTTP for seconds, so a fixed pool of one thread per core would starve on a two-core machine:
// here a task always finds a thread, idle threads are reused, and a thread idle for `idle_limit`
// ends. Every task runs inside a catch-all, so an exception never ends the process.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace dunmarra {

class TaskPool {
 public:
  // `on_escape` hears the text of an exception that escaped a task (the core logs it).
  explicit TaskPool(std::function<void(std::string_view)> on_escape = {},
                    std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  ~TaskPool();  // waits for running tasks to end
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

  // Blocks until no task is queued or running (for tests and shutdown).
  void wait_idle();

 private:
  void worker_loop();

  std::function<void(std::string_view)> on_escape_;
  std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace dunmarra
