// When the ends of the page's web process stop the launcher: the count-th end inside the window.

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "app/web_process_ends.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;

// By default a stop is signalled on the third end within 60 seconds.
TEST(WebProcessEnds, StopsAtTheCountThEndWithinTheWindowOnly) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;  // since the start
    std::vector<bool> stops;                      // record()'s answer for each end
  };
  const Case cases[] = {
      {"three quick ends", {0ms, 100ms, 200ms}, {false, false, true}},
      {"the third just inside the minute", {0ms, 30s, 59'999ms}, {false, false, true}},
      {"the first has left the window", {0ms, 30s, 60s}, {false, false, false}},
      {"one an hour", {0ms, 1h, 2h, 3h}, {false, false, false, false}},
      {"two, a pause, then three", {0ms, 1s, 2min, 2min + 1s, 2min + 2s}, {false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebProcessEnds ends;
    const auto start = WebProcessEnds::Clock::time_point{} + 1h;
    // The index is printed on a mismatch, so a failure names which end answered wrongly.
    for (std::size_t i = 0; i < c.ends.size(); ++i) EXPECT_EQ(ends.record(start + c.ends[i]), c.stops[i]) << i;
  }
}

TEST(WebProcessEnds, TakesAnotherCountAndWindow) {
  WebProcessEnds ends(WebProcessEndLimit{.count = 2, .window = 5s});
  const auto start = WebProcessEnds::Clock::time_point{} + 1h;
  EXPECT_FALSE(ends.record(start));
  // With a 5-second window, ends 5 seconds apart do not count together. The ends at 5s and 9s do,
  // so the second of those stops.
  EXPECT_FALSE(ends.record(start + 5s));
  EXPECT_TRUE(ends.record(start + 9s));
  EXPECT_EQ(ends.limit_text(), "the page's web process ended 2 times within 5 seconds");
  EXPECT_EQ(WebProcessEnds().limit_text(), "the page's web process ended 3 times within 60 seconds");
}

}  // namespace
}  // namespace dunmarra
