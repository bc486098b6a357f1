#include "support/task_pool.h"

#include <thread>


namespace dunmarra {

TaskPool::TaskPool(std::function<void(std::string_view)> on_escape, std::chrono::milliseconds idle_limit)
    : on_escape_(std::move(on_escape)), idle_limit_(idle_limit) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
  stopping_ = true;
  work_ready_.notify_all();
  all_done_.wait(lock, [&] { return threads_ == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  if (idle_ > queue_.size() - 1) {
    work_ready_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { worker_loop(); }).detach();
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void TaskPool::worker_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woke = work_ready_.wait_for(lock, idle_limit_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& failure) {
      if (on_escape_) on_escape_(failure.what());
    } catch (...) {
      if (on_escape_) on_escape_("unknown exception");
    }
    task = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) all_done_.notify_all();
  }
  --threads_;
  all_done_.notify_all();
}

}  // namespace dunmarra
