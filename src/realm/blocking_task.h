#pragma once
// Blocking work (port probes) started on the task pool and awaited by a command's task, so that
// several probes run at the same time instead of one after the other.

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "support/task_pool.h"

namespace dunmarra {

// Starts `work` on `pool` at once. Its answer arrives through the future; a fault inside `work`,
// or a task the pool could not start, leaves the future without an answer (see answer_or).
template <typename T>
std::future<T> start_blocking(TaskPool& pool, std::function<T()> work) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  pool.spawn([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return answer;
}

// Waits for the answer; `fallback` when the task ended without one.
template <typename T>
T answer_or(std::future<T>& answer, T fallback) {
  try {
    return answer.get();
  } catch (...) {
    return fallback;
  }
}

}  // namespace dunmarra
