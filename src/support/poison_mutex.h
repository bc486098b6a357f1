#pragma once
// A mutex around a value that remembers when a holder ended abnormally: when an exception unwinds
// through a guard, the mutex becomes broken for good. A broken mutex still locks; every reader says
// what it does then (a default value, a refusal), so one failed holder never takes the process down.

#include <exception>
#include <mutex>
#include <utility>

namespace dunmarra {

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_start_) owner_.broken_ = true;
    }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }
    // True when an earlier holder ended abnormally.
    bool broken() const { return owner_.broken_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(owner), lock_(owner.mutex_), exceptions_at_start_(std::uncaught_exceptions()) {}
    PoisonMutex& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(*this); }

  // A copy of the value, or nullopt-like fallback: returns `fallback` when the mutex is broken.
  T copy_or(T fallback) {
    Guard guard = lock();
    if (guard.broken()) return fallback;
    return *guard;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool broken_ = false;  // written and read only under mutex_
};

}  // namespace dunmarra
