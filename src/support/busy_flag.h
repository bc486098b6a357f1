#pragma once
// The one-holder lock of long commands (update, play, update checks, launcher update). It is only
// ever tried, never waited for: a second command answers "busy" at once. The guard is movable and
// is released explicitly just before the command's reply goes out, possibly on another thread than
// the one that took it, which a std::mutex would not allow.

#include <atomic>
#include <optional>
#include <utility>

namespace dunmarra {

class BusyFlag {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        flag_ = std::exchange(other.flag_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    // Frees the flag now; later calls do nothing.
    void release() {
      if (flag_ != nullptr) std::exchange(flag_, nullptr)->held_.store(false, std::memory_order_release);
    }

   private:
    friend class BusyFlag;
    explicit Guard(BusyFlag* flag) : flag_(flag) {}
    BusyFlag* flag_;
  };

  // A guard when the flag was free, nullopt when someone holds it.
  std::optional<Guard> try_acquire() {
    bool expected = false;
    if (!held_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return std::nullopt;
    return Guard(this);
  }
  bool held() const { return held_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> held_{false};
};

}  // namespace dunmarra
