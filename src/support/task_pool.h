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
#include <memory>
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

  // Runs `task` on an idle thread, or on a new one when none is idle. Only when no thread at all can
  // be started is the task dropped, reported through `on_escape`.
  void spawn(std::function<void()> task);

  // Blocks until no task is queued or running (for tests and shutdown).
  void wait_idle();

  // As wait_idle, but at most `limit`. Returns whether the pool became idle.
  bool wait_idle_for(std::chrono::milliseconds limit);

  // Blocks until `done()` holds, at most `limit`: it is tested now and each time a task ends, so
  // it may test what a task changes just before it ends. It runs under the pool's lock, so it must
  // not call the pool. Returns whether it held.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // True when no task is queued or running now.
  bool idle();

 private:
  // Everything the workers touch. Workers are detached and each keeps the state alive until its
  // last unlock, so the pool may be destroyed the moment the last worker says it is leaving.
  struct Shared {
    std::function<void(std::string_view)> on_escape;
    std::chrono::milliseconds idle_limit;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_done;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t running = 0;
    bool stopping = false;
  };
  // No task queued or running; called with the mutex held.
  static bool nothing_left(const Shared& shared);
  static void worker_loop(const std::shared_ptr<Shared>& shared);
  static void report_escape(Shared& shared, std::string_view text);

  std::shared_ptr<Shared> shared_;
};

}  // namespace dunmarra
