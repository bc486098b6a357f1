#include "support/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace dunmarra {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, runs_blocked_tasks_side_by_side) {
  // Every task waits until all have started: this finishes only when each got its own thread.
  constexpr int TASKS = 20;
  std::latch all_started(TASKS);
  std::atomic<int> finished{0};
  TaskPool pool;
  for (int index = 0; index < TASKS; ++index) {
    pool.spawn([&] {
      all_started.arrive_and_wait();
      ++finished;
    });
  }
  pool.wait_idle();
  EXPECT_EQ(finished, TASKS);
}

TEST(TaskPool, reports_escaped_exceptions_and_keeps_running) {
  std::mutex mutex;
  std::vector<std::string> escaped;
  TaskPool pool([&](std::string_view text) {
    std::lock_guard lock(mutex);
    escaped.emplace_back(text);
  });
  pool.spawn([] { throw std::runtime_error("disk on fire"); });
  pool.spawn([] { throw 42; });
  pool.wait_idle();
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  pool.wait_idle();
  EXPECT_TRUE(ran);
  std::lock_guard lock(mutex);
  ASSERT_EQ(escaped.size(), 2u);
  EXPECT_TRUE((escaped[0] == "disk on fire" && escaped[1] == "unknown exception") ||
              (escaped[1] == "disk on fire" && escaped[0] == "unknown exception"));
}

TEST(TaskPool, survives_a_listener_that_throws) {
  TaskPool pool([](std::string_view) { throw std::logic_error("listener failed"); });
  pool.spawn([] { throw std::runtime_error("task failed"); });
  pool.wait_idle();
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  pool.wait_idle();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, reuses_idle_threads_and_lets_them_expire) {
  TaskPool pool({}, 5ms);
  for (int round = 0; round < 50; ++round) {
    std::atomic<bool> ran{false};
    pool.spawn([&] { ran = true; });
    pool.wait_idle();
    EXPECT_TRUE(ran);
    if (round % 10 == 0) std::this_thread::sleep_for(10ms);  // idle threads end meanwhile
  }
}

TEST(TaskPool, destruction_waits_for_queued_and_running_tasks) {
  std::atomic<int> finished{0};
  {
    TaskPool pool;
    for (int index = 0; index < 8; ++index) {
      pool.spawn([&] {
        std::this_thread::sleep_for(2ms);
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished, 8);
}

TEST(TaskPool, tasks_may_spawn_more_tasks) {
  std::atomic<int> finished{0};
  TaskPool pool;
  std::latch inner_done(1);
  pool.spawn([&] {
    pool.spawn([&] {
      ++finished;
      inner_done.count_down();
    });
    inner_done.wait();
    ++finished;
  });
  pool.wait_idle();
  EXPECT_EQ(finished, 2);
}

// The launcher's end waits for one condition a task changes (the busy lock) and no longer than its
// limit; a task that never ends keeps the pool from idling but not the wait from returning.
TEST(TaskPool, waits_until_a_condition_a_task_changes_or_its_limit) {
  TaskPool pool;
  std::atomic<bool> flag{true};
  std::latch release(1);
  pool.spawn([&] {
    release.wait();
    flag = false;  // tested when this task ends, without a wake-up of its own
  });
  std::latch forever(1);
  pool.spawn([&] { forever.wait(); });

  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool.wait_until([&] { return !flag; }, 50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  release.count_down();
  EXPECT_TRUE(pool.wait_until([&] { return !flag; }, 10s));
  EXPECT_FALSE(pool.idle());
  forever.count_down();
  pool.wait_idle();
  EXPECT_TRUE(pool.idle());
}

}  // namespace
}  // namespace dunmarra
