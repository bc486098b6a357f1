#include "support/task_pool.h"

#include <system_error>
#include <thread>

namespace dunmarra {

TaskPool::TaskPool(std::function<void(std::string_view)> on_escape, std::chrono::milliseconds idle_limit)
    : shared_(std::make_shared<Shared>()) {
  shared_->on_escape = std::move(on_escape);
  shared_->idle_limit = idle_limit;
}

TaskPool::~TaskPool() {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  shared.all_done.wait(lock, [&] { return nothing_left(shared); });
  shared.stopping = true;
  shared.work_ready.notify_all();
  shared.all_done.wait(lock, [&] { return shared.threads == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  shared.queue.push_back(std::move(task));
  // Idle workers that are already woken but have not yet taken their task are still counted idle,
  // so compare with every task that waits, not just this one.
  if (shared.idle >= shared.queue.size()) {
    shared.work_ready.notify_one();
    return;
  }
  ++shared.threads;
  try {
    std::thread([shared = shared_] { worker_loop(shared); }).detach();
  } catch (const std::system_error& failure) {
    --shared.threads;
    // With other workers alive the task waits for one of them; with none it would wait forever.
    if (shared.threads > 0) return;
    shared.queue.pop_back();
    if (nothing_left(shared)) shared.all_done.notify_all();
    lock.unlock();
    report_escape(shared, failure.what());
  }
}

void TaskPool::wait_idle() {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  shared.all_done.wait(lock, [&] { return nothing_left(shared); });
}

bool TaskPool::wait_idle_for(std::chrono::milliseconds limit) {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  return shared.all_done.wait_for(lock, limit, [&] { return nothing_left(shared); });
}

bool TaskPool::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  Shared& shared = *shared_;
  std::unique_lock lock(shared.mutex);
  return shared.all_done.wait_for(lock, limit, done);
}

bool TaskPool::idle() {
  Shared& shared = *shared_;
  std::lock_guard lock(shared.mutex);
  return nothing_left(shared);
}

bool TaskPool::nothing_left(const Shared& shared) { return shared.queue.empty() && shared.running == 0; }

void TaskPool::report_escape(Shared& shared, std::string_view text) {
  if (!shared.on_escape) return;
  try {
    shared.on_escape(text);
  } catch (...) {
    // The listener failed too; there is nobody left to tell.
  }
}

void TaskPool::worker_loop(const std::shared_ptr<Shared>& owner) {
  Shared& shared = *owner;
  std::unique_lock lock(shared.mutex);
  while (true) {
    if (shared.queue.empty()) {
      if (shared.stopping) break;
      ++shared.idle;
      const bool woke = shared.work_ready.wait_for(lock, shared.idle_limit,
                                                   [&] { return !shared.queue.empty() || shared.stopping; });
      --shared.idle;
      if (!woke) break;
      continue;
    }
    auto task = std::move(shared.queue.front());
    shared.queue.pop_front();
    ++shared.running;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& failure) {
      report_escape(shared, failure.what());
    } catch (...) {
      report_escape(shared, "unknown exception");
    }
    // The task's captures are released outside the lock: their destructors may take locks of
    // their own or spawn tasks.
    try {
      task = nullptr;
    } catch (...) {
      report_escape(shared, "unknown exception");
    }
    lock.lock();
    --shared.running;
    // Every end is told: wait_until's condition may have changed with it.
    shared.all_done.notify_all();
  }
  --shared.threads;
  shared.all_done.notify_all();
}

}  // namespace dunmarra
