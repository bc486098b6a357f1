/*
 * Checks that BusyFlag admits one holder at a time. try_acquire yields a guard only while the flag
 * is free. The flag frees when the guard is released or destroyed, or when whichever guard owns it
 * after a move is released or destroyed, even on another thread.
 */
#include "support/busy_flag.h"

#include <gtest/gtest.h>

#include <thread>

namespace dunmarra {
namespace {

TEST(BusyFlag, admits_one_holder_at_a_time) {
  BusyFlag flag;
  auto first = flag.try_acquire();
  ASSERT_TRUE(first);
  EXPECT_TRUE(flag.held());
  // While the first guard holds the flag, a second try_acquire comes back empty.
  EXPECT_FALSE(flag.try_acquire());
  first->release();
  EXPECT_FALSE(flag.held());
  first->release();  // a second release changes nothing
  auto second = flag.try_acquire();
  EXPECT_TRUE(second);
}

TEST(BusyFlag, guard_frees_the_flag_when_it_ends) {
  BusyFlag flag;
  { auto guard = flag.try_acquire(); }
  EXPECT_FALSE(flag.held());
}

TEST(BusyFlag, moved_guard_is_released_once_by_its_new_owner) {
  BusyFlag flag;
  auto guard = flag.try_acquire();
  ASSERT_TRUE(guard);
  BusyFlag::Guard moved = std::move(*guard);
  guard.reset();  // the moved-from guard owns nothing
  EXPECT_TRUE(flag.held());
  moved.release();
  EXPECT_FALSE(flag.held());
}

TEST(BusyFlag, move_assignment_releases_what_the_target_held) {
  BusyFlag first_flag;
  BusyFlag second_flag;
  auto first = first_flag.try_acquire();
  auto second = second_flag.try_acquire();
  ASSERT_TRUE(first && second);
  *first = std::move(*second);
  EXPECT_FALSE(first_flag.held());
  EXPECT_TRUE(second_flag.held());
  first.reset();
  EXPECT_FALSE(second_flag.held());
}

TEST(BusyFlag, guard_may_be_released_on_another_thread) {
  BusyFlag flag;
  auto guard = flag.try_acquire();
  ASSERT_TRUE(guard);
  // The lambda owns the moved guard, so release runs on the new thread, and join orders it before
  // the checks that follow.
  std::thread([moved = std::move(*guard)]() mutable { moved.release(); }).join();
  EXPECT_FALSE(flag.held());
  EXPECT_TRUE(flag.try_acquire());
}

}  // namespace
}  // namespace dunmarra
