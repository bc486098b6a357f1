/*
 * Checks PoisonMutex: a guard gives access to the value, and an exception unwinding through a
 * guard breaks the mutex for good, so copy_or then returns its fallback while lock still works and
 * reports broken().
 */
#include "support/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace dunmarra {
namespace {

TEST(PoisonMutex, guards_the_value_and_stays_whole_after_normal_use) {
  PoisonMutex<std::string> text("stable");
  {
    auto guard = text.lock();
    EXPECT_FALSE(guard.broken());
    *guard = "test";
    guard->append("!");
  }
  EXPECT_EQ(text.copy_or("fallback"), "test!");
}

TEST(PoisonMutex, breaks_for_good_when_an_exception_unwinds_through_a_guard) {
  PoisonMutex<int> value(1);
  EXPECT_THROW(
      {
        auto guard = value.lock();
        *guard = 2;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_EQ(value.copy_or(-1), -1);
  auto guard = value.lock();  // a broken mutex still locks
  EXPECT_TRUE(guard.broken());
  // The write made before the throw is kept: 1 became 2.
  EXPECT_EQ(*guard, 2);
}

TEST(PoisonMutex, guard_taken_while_an_exception_is_in_flight_does_not_break_it) {
  PoisonMutex<int> value(5);
  try {
    // The guard is taken and dropped inside a destructor that runs during an unrelated unwinding,
    // so the mutex stays whole and copy_or sees 5 + 1 = 6.
    struct LocksDuringUnwind {
      PoisonMutex<int>& mutex;
      ~LocksDuringUnwind() { *mutex.lock() += 1; }
    } locker{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(value.copy_or(-1), 6);
}

TEST(PoisonMutex, breaks_when_the_holder_thread_fails) {
  PoisonMutex<int> value(0);
  // The exception is caught on the worker thread only after the guard is gone, yet the mutex still
  // ends up broken.
  std::thread([&] {
    try {
      auto guard = value.lock();
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_EQ(value.copy_or(-1), -1);
}

}  // namespace
}  // namespace dunmarra
