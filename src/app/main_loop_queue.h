#pragma once
// The one FIFO through which every thread hands work to the main loop: command replies and events
// are posted here and run on the main loop in the order they were posted, so a sync's "progress"
// events and its reply reach the page in order. After close() nothing more runs.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GMainContext GMainContext;

namespace dunmarra {

class MainLoopQueue {
 public:
  // Runs the work on `context` (null: the default main context).
  explicit MainLoopQueue(GMainContext* context = nullptr);
  ~MainLoopQueue();
  MainLoopQueue(const MainLoopQueue&) = delete;
  MainLoopQueue& operator=(const MainLoopQueue&) = delete;

  // Safe from any thread. False once closed (the work is dropped).
  bool post(std::function<void()> work);

  // Drops what is queued and refuses later posts. Main thread.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace dunmarra
