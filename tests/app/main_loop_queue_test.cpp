// The FIFO to the main loop: order across threads as posted, nothing after close.

#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "app/main_loop_queue.h"

namespace dunmarra {
namespace {

// A private GMainContext, so the posted work runs only when the test drives it.
struct Loop {
  GMainContext* context = g_main_context_new();
  ~Loop() { g_main_context_unref(context); }
  void run_pending() {
    // Iterates without blocking until an iteration dispatches nothing.
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
};

TEST(MainLoopQueue, RunsWorkFromManyThreadsInPostOrderPerThread) {
  Loop loop;
  MainLoopQueue queue(loop.context);
  std::vector<std::pair<int, int>> ran;  // touched only by the loop thread (this one)
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    // 4 threads post 200 items each, 800 in all.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) queue.post([&ran, t, i] { ran.emplace_back(t, i); });
    });
  }
  // Clearing the vector joins the jthreads, so every post is queued before the loop drains.
  threads.clear();
  loop.run_pending();
  ASSERT_EQ(ran.size(), 800u);
  std::vector<int> next(4, 0);
  // Only order within each thread is checked: each thread's items must arrive as 0, 1, 2 and so
  // on. Threads may interleave.
  for (auto [t, i] : ran) EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);
}

TEST(MainLoopQueue, WorkPostedWhileDrainingRunsAfterwards) {
  Loop loop;
  MainLoopQueue queue(loop.context);
  std::vector<std::string> ran;
  queue.post([&] {
    ran.push_back("event");
    // Posted during the drain, this runs after "reply", which was queued before it.
    queue.post([&] { ran.push_back("later"); });
  });
  queue.post([&] { ran.push_back("reply"); });
  loop.run_pending();
  EXPECT_EQ(ran, (std::vector<std::string>{"event", "reply", "later"}));
}

TEST(MainLoopQueue, NothingRunsAfterClose) {
  Loop loop;
  MainLoopQueue queue(loop.context);
  int ran = 0;
  queue.post([&] { ++ran; });
  // The close runs in the middle of the drain, so the third item is dropped.
  queue.post([&] { queue.close(); });
  queue.post([&] { ++ran; });
  loop.run_pending();
  EXPECT_EQ(ran, 1);
  // post returns false once the queue is closed, and the work is never run.
  EXPECT_FALSE(queue.post([&] { ++ran; }));
  loop.run_pending();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace dunmarra
