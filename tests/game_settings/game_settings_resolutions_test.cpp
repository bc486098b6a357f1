/*
 * Checks how screen sizes are picked from the monitor's native size. derived_resolution scales the
 * native shape down to at most 1080 rows. stored_resolution decides whether the size in the
 * settings file is shown or replaced. fullscreen_resolutions and window_resolutions build the two
 * lists offered to the player. PrintTo lets gtest print a Resolution as [width,height] in failure
 * messages.
 */
#include "game_settings/game_settings_resolutions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace dunmarra {

// gtest finds this through argument-dependent lookup because it sits in Resolution's namespace;
// without it a failed EXPECT_EQ would print raw object bytes.
void PrintTo(const Resolution& size, std::ostream* out) { *out << "[" << size.width << "," << size.height << "]"; }

namespace {

using Sizes = std::vector<Resolution>;

TEST(DerivedResolution, KeepsTheMonitorsShapeAtMost1080High) {
  struct Case {
    Resolution native;
    Resolution derived;
  };
  // Traced cases: 1600x1200 scaled to 1080 rows gives 1080*1600/1200 = 1440 wide. 1279x1024
  // already fits, so only its width is made even. Portrait 1080x1920 scaled to 1080 rows gives 607
  // wide, which is too narrow, so 1024x768 is used; the same fallback covers a height of 599 and
  // any zero side.
  const std::vector<Case> cases{
      {{1920, 1080}, {1920, 1080}}, {{3840, 2160}, {1920, 1080}}, {{1600, 1200}, {1440, 1080}},
      {{1366, 768}, {1366, 768}},   {{800, 600}, {800, 600}},     {{1279, 1024}, {1278, 1024}},  // even width
      {{1080, 1920}, {1024, 768}},  // 607 wide: too narrow
      {{1024, 599}, {1024, 768}},   {{0, 1080}, {1024, 768}},     {{1920, 0}, {1024, 768}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derived_resolution(c.native), c.derived) << c.native.width << "x" << c.native.height;
  }
}

TEST(StoredResolution, TakesTheFilesSizeUnlessItIsTooSmallOrTheGamesUnchosenDefault) {
  struct Case {
    std::string name;
    Resolution stored;
    bool window_mode;
    Resolution native;
    Resolution shown;
  };
  // On a wide monitor in fullscreen, the stored 1024x768 gives way to the derived 1920x1080, but
  // it is kept in a window and on the 4:3 monitor. Sizes under 800x600 are replaced by the derived
  // size, while any larger size, even 5000x3000, is kept.
  const std::vector<Case> cases{
      {"basic_fullscreen_on_4_by_3", {1024, 768}, false, {1600, 1200}, {1024, 768}},
      {"basic_fullscreen_on_wide", {1024, 768}, false, {1920, 1080}, {1920, 1080}},
      {"basic_window_on_4_by_3", {1024, 768}, true, {1600, 1200}, {1024, 768}},
      {"basic_window_on_wide", {1024, 768}, true, {1920, 1080}, {1024, 768}},
      {"too_low", {1280, 500}, false, {1920, 1080}, {1920, 1080}},
      {"too_narrow", {799, 600}, true, {1920, 1080}, {1920, 1080}},
      {"smallest_kept", {800, 600}, false, {1920, 1080}, {800, 600}},
      {"no_upper_bound", {5000, 3000}, false, {1920, 1080}, {5000, 3000}},
      {"none_in_the_file", {0, 0}, false, {1080, 1920}, {1024, 768}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stored_resolution(c.stored, c.window_mode, c.native), c.shown) << c.name;
  }
}

// Common window sizes below 1080 rows, widest first, then tallest.
const Sizes WINDOWS_UNDER_1080{{1680, 1050}, {1600, 900}, {1440, 900}, {1366, 768}, {1280, 1024},
                               {1280, 800},  {1280, 720}, {1152, 864}, {1024, 768}};

TEST(ResolutionLists, OfferTheMonitorsShapesAndTheWindowSizesThatFit) {
  struct Case {
    std::string name;
    Resolution native;
    bool window_mode;
    Resolution stored;
    Sizes fullscreen;
    Sizes window;
  };
  // Fullscreen lists give the monitor's shape at each listed height up to the native one, with
  // widths made even: 1920*768/1080 = 1365.3 gives 1364, and 3840*1200/2160 = 2133.3 gives 2132.
  // The stored size joins the current mode's list in width order unless already there. Window
  // lists hold the common sizes that fit, never the full native size.
  const std::vector<Case> cases{
      {"full_hd", {1920, 1080}, false, {1920, 1080}, {{1920, 1080}, {1600, 900}, {1364, 768}}, WINDOWS_UNDER_1080},
      {"full_hd_stored_size_already_offered", {1920, 1080}, true, {1600, 900},
       {{1920, 1080}, {1600, 900}, {1364, 768}}, WINDOWS_UNDER_1080},
      {"full_hd_odd_stored_size", {1920, 1080}, false, {1700, 1000},
       {{1920, 1080}, {1700, 1000}, {1600, 900}, {1364, 768}}, WINDOWS_UNDER_1080},
      {"uhd",
       {3840, 2160},
       false,
       {1920, 1080},
       {{3840, 2160}, {2844, 1600}, {2560, 1440}, {2132, 1200}, {1920, 1080}, {1600, 900}, {1364, 768}},
       {{3440, 1440}, {2560, 1600}, {2560, 1440}, {2560, 1080}, {1920, 1200}, {1920, 1080}, {1680, 1050},
        {1600, 900}, {1440, 900}, {1366, 768}, {1280, 1024}, {1280, 800}, {1280, 720}, {1152, 864}, {1024, 768}}},
      {"portrait",
       {1080, 1920},
       false,
       {1024, 768},
       {{1080, 1920}, {1024, 768}, {900, 1600}, {810, 1440}, {674, 1200}, {606, 1080}, {506, 900}, {432, 768}},
       {{1024, 768}}},
      {"small_in_a_window", {800, 600}, true, {1024, 768}, {{800, 600}}, {{1024, 768}}},
      {"small_fullscreen", {800, 600}, false, {1024, 768}, {{1024, 768}, {800, 600}}, {}},
      {"unknown_monitor_in_a_window", {0, 1080}, true, {1024, 768}, {}, {{1024, 768}}},
      {"unknown_monitor_fullscreen", {1920, 0}, false, {1024, 768}, {{1024, 768}}, {}},
  };
  // With a zero side the monitor is unknown, and each list holds at most the stored size, in the
  // current mode's list.
  for (const Case& c : cases) {
    EXPECT_EQ(fullscreen_resolutions(c.native, c.window_mode, c.stored), c.fullscreen) << c.name;
    EXPECT_EQ(window_resolutions(c.native, c.window_mode, c.stored), c.window) << c.name;
  }
}

}  // namespace
}  // namespace dunmarra
