#pragma once
// The rules shared by reading the game settings from Option.ini and saving them: the sound levels,
// the clamps of single values, the four quality presets and the renderer names.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "game_settings/option_ini.h"

namespace dunmarra {

// ---- sound: one rule for music (Bgm…) and sound effects (Effect…), all in section Sound

struct SoundKeys {
  std::string_view switch_key;   // "Bgm"
  std::string_view volume_key;   // "BgmVolume"
  std::string_view last_key;     // "BgmVolumeLast"
};
inline constexpr std::string_view SOUND_SECTION = "Sound";
inline constexpr SoundKeys MUSIC_KEYS{"Bgm", "BgmVolume", "BgmVolumeLast"};
inline constexpr SoundKeys EFFECTS_KEYS{"Effect", "EffectVolume", "EffectVolumeLast"};

struct SoundChannel {
  bool on = true;
  std::uint32_t volume = 100;  // 0 exactly while the channel is off
  std::uint32_t last = 100;    // the level the channel returns to when switched on

  bool operator==(const SoundChannel&) const = default;
};

// The level a channel keeps: the volume (at most 100) unless it is 0, else the last level (at most
// 100) unless that is 0 too, else 70. So a channel switched off keeps its level, and one at 0 comes
// back audible.
std::uint32_t remembered_level(std::uint32_t volume, std::uint32_t last);

SoundChannel read_sound(const IniLines& lines, const SoundKeys& keys, bool default_on, std::uint32_t default_volume);
// Sets the switch, the volume (the remembered level, or 0 when off) and the remembered level.
void write_sound(IniLines& lines, const SoundKeys& keys, const SoundChannel& channel);

// ---- single values

// A negative limit becomes -1 (the display's rate), 0 stays (no limit), 1 to 29 become 30, above
// 1000 becomes 1000.
std::int32_t limit_fps(std::int64_t limit);
// Below 2 gives 0, 2 and 3 give 2, 4 to 7 give 4, 8 and more give 8.
std::uint32_t floor_anti_alias(std::uint32_t level);
std::uint32_t clamp_view_distance(std::uint32_t distance);     // 256 to 512
std::uint32_t clamp_camera_distance(std::uint32_t distance);   // 0 counts as 1; at most 14
std::uint32_t clamp_texture_filter(std::uint32_t level);       // at most 4
std::uint32_t clamp_character_detail(std::uint32_t level);     // at most 2

// ---- quality presets (the page calls them Low, Medium, High and Ultra)

struct QualityValues {
  std::uint32_t textureFilter = 0;
  std::uint32_t antiAlias = 0;
  std::uint32_t characterDetail = 0;
  bool textureLow = false;
  bool shadows = false;
  std::uint32_t viewDistance = 0;

  bool operator==(const QualityValues&) const = default;
};

inline constexpr std::array<QualityValues, 4> GRAPHICS_PRESETS{{
    {0, 0, 0, true, false, 256},
    {1, 0, 1, false, true, 384},
    {3, 4, 2, false, true, 512},
    {4, 8, 2, false, true, 512},
}};
// The preset value that names none of them.
inline constexpr std::uint32_t NO_PRESET = 4;

// The first preset whose six values all equal `values`; NO_PRESET when none does. Used when saving.
std::uint32_t exact_preset(const QualityValues& values);
// The preset with the most equal values; a tie goes to the lower index (0 when nothing is equal).
// Used when reading, so the dialog always shows one of the four.
std::uint32_t nearest_preset(const QualityValues& values);

// ---- renderer names

// "d3d11" for none; otherwise the first of "d3d9", "d3d12", "vulkan", "d3d11" that the trimmed text
// equals under ASCII case folding; "d3d9" for any other text.
std::string_view normalize_renderer(std::optional<std::string_view> name);

}  // namespace dunmarra
