// The end of the launcher's work once its window has gone: the update is asked to stop and waited
// for within the limit; nothing else is waited for, and nothing at all beyond the limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "core/app_state.h"
#include "platform/log.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LogEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto LIMIT = 400ms;

TEST(EndWork, WaitsForTheUpdateToStopAndForNothingElse) {
  struct Case {
    std::string name;
    // Spawns the running work; `release` lets work that ignores the stop end after the test.
    std::function<void(AppState&, std::latch& release)> start;
    bool ended;           // end_work's answer: no task runs any more
    bool waits_for_limit;  // it returned only at the limit
  };
  const auto holding_busy = [](AppState& state, std::function<void(AppState&)> body) {
    auto taken = std::make_shared<std::latch>(1);
    state.tasks->spawn([&state, taken, body] {
      auto busy = state.busy.try_acquire();
      taken->count_down();
      body(state);
      busy->release();  // as a command does, just before its reply
      std::this_thread::sleep_for(50ms);  // the reply going out: the task has not ended yet
    });
    taken->wait();
  };
  // An update's work that stops when the launcher's end asks it to.
  const auto until_closing = [](AppState& state) {
    std::latch stopped(1);
    std::stop_callback wake(state.closing.get_token(), [&stopped] { stopped.count_down(); });
    stopped.wait();
  };
  const Case cases[] = {
      {"nothing runs", [](AppState&, std::latch&) {}, true, false},
      {"an update that stops at the request",
       [&](AppState& state, std::latch&) { holding_busy(state, until_closing); }, true, false},
      {"an update that stops while a short request ends between its lock's release and its end",
       [&](AppState& state, std::latch&) {
         holding_busy(state, until_closing);
         state.tasks->spawn([&state] {
           while (state.busy.held()) std::this_thread::sleep_for(1ms);
         });
       },
       true, false},
      {"an update that does not stop (a resolver that hangs)",
       [&](AppState& state, std::latch& release) { holding_busy(state, [&release](AppState&) { release.wait(); }); },
       false, true},
      {"a request still reading from the network",
       [](AppState& state, std::latch& release) { state.tasks->spawn([&release] { release.wait(); }); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder root;
    auto state = test::make_state(root);
    std::latch release(1);
    c.start(*state, release);
    test::LogCapture log;

    const auto began = Clock::now();
    const bool ended = end_work(*state, LIMIT);
    const auto took = Clock::now() - began;

    EXPECT_EQ(ended, c.ended);
    EXPECT_TRUE(state->closing.stop_requested());
    if (c.waits_for_limit) {
      EXPECT_GE(took, LIMIT);
      EXPECT_THAT(log.entries_for(log::target::LAUNCHER),
                  ElementsAre(LogEntry{"WARN", "dunmarra_launcher",
                                       "the running update or check did not end within 400 ms; the launcher ends "
                                       "without waiting for it"}));
    } else {
      EXPECT_LT(took, LIMIT);
      EXPECT_THAT(log.entries_for(log::target::LAUNCHER), IsEmpty());
    }
    release.count_down();
    state->tasks->wait_idle();
  }
}

}  // namespace
}  // namespace dunmarra
