/*
 * Tests the progress record a sync run shares with its reporting thread, and the events built from
 * it. ProgressState keeps atomic counters and a generation beside lock-guarded phase texts.
 * set_phase replaces the texts and totals, zeroes the done counters and advances the generation.
 * read_progress_payload turns a state and a measured speed into a ProgressPayload, and
 * progress_payload_json serialises that payload. speed_tick smooths bytes per second across ticks,
 * restarting whenever the generation changes, and saturating_speed clamps the result into uint64.
 * ProgressRun and progress_ticker emit "progress" events on a FakeApp from a ticker thread, and
 * the tests check that the last event matches the state the run left.
 */
#include "update/sync/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "support/fake_app.h"
#include "update/sync/progress_ticker.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::EmittedEvent;
using test::FakeApp;

// Lets a guard be destroyed while an exception is in flight, which leaves the mutex in the broken
// state the later test needs; the int is caught here so only that side effect remains.
template <typename T>
void break_lock(PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    throw 1;
  } catch (int) {
  }
}

TEST(ProgressState, starts_checking_for_updates_with_counters_at_zero) {
  ProgressState progress;
  // The speed argument 99 is dropped and 0 is shown, because the speed appears only in the
  // downloading phase.
  EXPECT_EQ(read_progress_payload(progress, 99),
            (ProgressPayload{"manifest", "Checking for updates\u2026", 0, 0, 0, 0, 0}));
  EXPECT_EQ(progress.generation.load(), 0u);
  EXPECT_FALSE(progress.done.load());
}

TEST(ProgressState, set_phase_replaces_texts_resets_done_counts_and_advances_generation) {
  ProgressState progress;
  // These counts are set before the phase change so the expectation below can show set_phase
  // zeroing them (3 files and 300 bytes become 0 and 0).
  progress.add_files(3);
  progress.add_bytes(300);
  set_phase(progress, phase::DOWNLOADING, phase_message::DOWNLOADING, 7, 7000);
  EXPECT_EQ(read_progress_payload(progress, 42),
            (ProgressPayload{"downloading", "Downloading updates\u2026", 0, 7, 0, 7000, 42}));
  EXPECT_EQ(progress.generation.load(), 1u);

  // The same word again is still a new phase for the speed.
  set_phase(progress, phase::DOWNLOADING, phase_message::DOWNLOADING, 1, 1);
  EXPECT_EQ(progress.generation.load(), 2u);
}

TEST(ProgressState, broken_lock_keeps_the_texts_but_moves_the_counters_and_reads_as_empty) {
  ProgressState progress;
  progress.add_bytes(5);
  // With the text lock broken, set_phase cannot store the new texts but still moves the totals and
  // the generation. The read then gives empty texts, and because an empty phase is not
  // downloading, the speed of 42 is hidden as 0.
  break_lock(progress.texts);
  set_phase(progress, phase::DOWNLOADING, phase_message::DOWNLOADING, 2, 20);
  EXPECT_EQ(progress.generation.load(), 1u);
  EXPECT_EQ(read_progress_payload(progress, 42), (ProgressPayload{"", "", 0, 2, 0, 20, 0}));
}

TEST(ProgressState, take_back_bytes_stops_at_zero) {
  ProgressState progress;
  progress.add_bytes(100);
  progress.take_back_bytes(30);
  EXPECT_EQ(progress.bytesDone.load(), 70u);
  // 71 is more than the 70 left, so the counter stops at 0 instead of wrapping round to a huge
  // value.
  progress.take_back_bytes(71);
  EXPECT_EQ(progress.bytesDone.load(), 0u);
}

TEST(ProgressPayload, json_has_fixed_key_order_and_the_ellipsis_as_one_character) {
  ProgressPayload payload{"checking", "Verifying all game files\u2026", 1, 2, 3, std::numeric_limits<std::uint64_t>::max(),
                          0};
  EXPECT_EQ(progress_payload_json(payload),
            "{\"phase\":\"checking\",\"message\":\"Verifying all game files\xE2\x80\xA6\",\"filesDone\":1,"
            "\"filesTotal\":2,\"bytesDone\":3,\"bytesTotal\":18446744073709551615,\"speed\":0}");
}

TEST(ProgressPayload, speed_shows_only_while_downloading) {
  struct Case {
    std::string_view phase_word;
    std::uint64_t shown;
  };
  // Every case feeds a measured 512, and only DOWNLOADING lets it through to the payload.
  for (const Case& c : {Case{phase::MANIFEST, 0}, Case{phase::CHECKING, 0}, Case{phase::DOWNLOADING, 512},
                        Case{phase::FINISHING, 0}, Case{phase::DONE, 0}}) {
    ProgressState progress;
    set_phase(progress, c.phase_word, "m", 0, 0);
    EXPECT_EQ(read_progress_payload(progress, 512).speed, c.shown) << c.phase_word;
  }
}

TEST(SpeedTick, follows_the_smoothing_rules) {
  // As generation_seen, this marks a meter that has not yet ticked in the cases that start fresh.
  constexpr auto FIRST = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    SpeedMeter before;
    std::uint64_t generation;
    std::uint64_t bytes;
    double elapsed;
    std::uint64_t speed;
  };
  // The before fields are baseline bytes, previous speed and generation seen. Case 2: (3000 -
  // 1000) / 0.5 = 4000, and 0.2*4000 + 0.8*2000 = 2400. Case 4: the generation changes from 1 to
  // 2, so 500 / 1.0 = 500 is taken whole. Case 5: 400 is below the 1000 baseline, so the sample is
  // 0 and 0.8*1000 = 800. Case 6: 0 s counts as 0.001 s, so 5 / 0.001 = 5000.
  const Case cases[] = {
      {"first tick takes the whole sample", {0, 0, FIRST}, 1, 1000, 0.5, 2000},
      {"later samples are smoothed 0.2 : 0.8", {1000, 2000, 1}, 1, 3000, 0.5, 2400},
      {"a sample after exactly 0 is taken whole", {0, 0, 1}, 1, 100, 0.1, 1000},
      {"a new phase restarts from 0 and counts all its bytes", {9000, 2400, 1}, 2, 500, 1.0, 500},
      {"bytes taken back give a sample of 0", {1000, 1000, 1}, 1, 400, 1.0, 800},
      {"elapsed below a millisecond counts as one", {0, 0, FIRST}, 3, 5, 0.0, 5000},
  };
  for (const Case& c : cases) {
    SpeedMeter meter = c.before;
    EXPECT_EQ(speed_tick(meter, c.generation, c.bytes, c.elapsed), c.speed) << c.name;
    // After a tick the meter measures from the bytes and generation just passed in, so the next
    // tick's sample starts there.
    EXPECT_EQ(meter.baseline, c.bytes) << c.name;
    EXPECT_EQ(meter.generation_seen, c.generation) << c.name;
  }
}

TEST(SpeedTick, conversion_saturates_instead_of_overflowing) {
  constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
  // The conversion truncates toward zero, so 1234.99 becomes 1234.
  EXPECT_EQ(saturating_speed(1234.99), 1234u);
  EXPECT_EQ(saturating_speed(-3.0), 0u);
  EXPECT_EQ(saturating_speed(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_speed(1e30), MAX);
  EXPECT_EQ(saturating_speed(std::numeric_limits<double>::infinity()), MAX);

  SpeedMeter meter;
  // The maximum byte count over the 1 ms floor is far beyond the uint64 range, so the tick
  // saturates instead of overflowing.
  EXPECT_EQ(speed_tick(meter, 1, MAX, 0.0), MAX);
}

// The expected event body comes from the same serializer, so these tests compare values and not
// formatting.
std::string event_of(const ProgressPayload& payload) { return progress_payload_json(payload); }

TEST(ProgressRun, a_run_ended_before_its_first_tick_still_sends_exactly_one_event) {
  FakeApp app;
  { ProgressRun run(app, 1h); }
  EXPECT_THAT(app.events(), ::testing::ElementsAre(EmittedEvent{
                                "progress", event_of({"manifest", "Checking for updates\u2026", 0, 0, 0, 0, 0})}));
}

TEST(ProgressRun, ticks_while_the_run_lasts_and_ends_with_the_state_the_run_left) {
  FakeApp app;
  {
    ProgressRun run(app, 1ms);
    // A new run already stands at generation 1, one step past a fresh ProgressState.
    EXPECT_EQ(run.state().generation.load(), 1u);
    set_phase(run.state(), phase::CHECKING, phase_message::CHECKING, 4, 400);
    // Waits for at least three events at a 1 ms tick, giving up after about 5000 sleeps so a
    // stalled ticker cannot hang the test.
    for (int waited = 0; waited < 5000 && app.events().size() < 3; ++waited) std::this_thread::sleep_for(1ms);
    set_phase(run.state(), phase::DONE, phase_message::DONE, 0, 0);
  }
  const auto events = app.events();
  ASSERT_GE(events.size(), 3u);
  for (const auto& event : events) EXPECT_EQ(event.name, "progress");
  // The final event is sent after the scope closes and shows the DONE phase with its zero totals,
  // not a figure from an earlier tick.
  EXPECT_EQ(events.back().payload, event_of({"done", "Ready to play", 0, 0, 0, 0, 0}));
}

TEST(ProgressTicker, a_failed_run_keeps_its_phase_and_counters_in_the_last_event) {
  FakeApp app;
  auto progress = std::make_shared<ProgressState>();
  set_phase(*progress, phase::DOWNLOADING, phase_message::DOWNLOADING, 3, 300);
  progress->add_files(1);
  progress->add_bytes(120);
  // done is set before the ticker starts, so its first tick is also its last and only one event is
  // sent.
  progress->done.store(true);
  // Without a stop request the ticker still ends on its own at the tick that reads `done`.
  progress_ticker(app, progress, 1ms).join();
  ASSERT_EQ(app.events().size(), 1u);
  // The last event keeps the downloading phase and the counters 1, 120 and 300; marking the run
  // done does not reset them.
  const auto payload = nlohmann::json::parse(app.events()[0].payload);
  EXPECT_EQ(payload["phase"], "downloading");
  EXPECT_EQ(payload["filesDone"], 1);
  EXPECT_EQ(payload["bytesDone"], 120);
  EXPECT_EQ(payload["bytesTotal"], 300);
}

}  // namespace
}  // namespace dunmarra
