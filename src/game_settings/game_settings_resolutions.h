#pragma once
// The resolutions the settings dialog offers, worked out from the size of the monitor that shows
// the launcher (the native size), and the size read back from Option.ini.

#include <array>
#include <compare>
#include <cstdint>
#include <vector>

namespace dunmarra {

// A size in pixels; sizes order by width first, then height.
struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  auto operator<=>(const Resolution&) const = default;
};

// The native size when the monitor cannot be asked.
inline constexpr Resolution FALLBACK_NATIVE_SIZE{1920, 1080};
// What a monitor too small or unknown gets, and the size the game ships with.
inline constexpr Resolution BASIC_RESOLUTION{1024, 768};

inline constexpr std::array<std::uint32_t, 7> FULLSCREEN_HEIGHTS{768, 900, 1080, 1200, 1440, 1600, 2160};
inline constexpr std::array<Resolution, 16> WINDOW_SIZES{{
    {3840, 2160}, {3440, 1440}, {2560, 1600}, {2560, 1440}, {2560, 1080}, {1920, 1200}, {1920, 1080}, {1680, 1050},
    {1600, 900}, {1440, 900}, {1366, 768}, {1280, 1024}, {1280, 800}, {1280, 720}, {1152, 864}, {1024, 768},
}};

// The native shape at most 1080 high, with an even width; BASIC_RESOLUTION when a side is 0 or the
// result would be under 800 x 600.
Resolution derived_resolution(Resolution native);

// The size Option.ini holds (`width` and `height` of ViewPort, 0 when absent) as the dialog shows it:
// a size under 800 x 600 becomes the derived one; so does the game's own 1024 x 768 in fullscreen on
// a monitor that is not 4:3, since the game writes that size before the player ever chose one.
Resolution stored_resolution(Resolution stored, bool window_mode, Resolution native);

// Largest first, no size twice: the native shape at each of FULLSCREEN_HEIGHTS up to the native
// height (even widths), the native size itself, and in fullscreen the stored size.
std::vector<Resolution> fullscreen_resolutions(Resolution native, bool window_mode, Resolution stored);

// Largest first, no size twice: the WINDOW_SIZES at most as wide as the monitor and less high (a
// window as high as the monitor would not fit with its frame), and in window mode the stored size.
std::vector<Resolution> window_resolutions(Resolution native, bool window_mode, Resolution stored);

}  // namespace dunmarra
