/*
 * Holds the rules that reading and saving share: sound levels, clamps and floors for numeric
 * fields, preset matching and renderer names. read_sound and write_sound both go through
 * remembered_level, so a channel that is off keeps its level in its remembered-level key.
 */
#include "game_settings/game_settings_rules.h"

#include <algorithm>

#include "support/text.h"

namespace dunmarra {
namespace {

constexpr std::uint32_t MAX_VOLUME = 100;
constexpr std::uint32_t SILENT_CHANNEL_LEVEL = 70;

// How many of the six values agree.
int equal_values(const QualityValues& a, const QualityValues& b) {
  return (a.textureFilter == b.textureFilter) + (a.antiAlias == b.antiAlias) +
         (a.characterDetail == b.characterDetail) + (a.textureLow == b.textureLow) + (a.shadows == b.shadows) +
         (a.viewDistance == b.viewDistance);
}

}  // namespace

// A nonzero volume wins, capped at 100; otherwise the remembered level is used; otherwise 70. For
// example, (0, 0) gives 70, (0, 55) gives 55, and (150, 9) gives 100.
std::uint32_t remembered_level(std::uint32_t volume, std::uint32_t last) {
  if (volume != 0) return std::min(volume, MAX_VOLUME);
  if (last != 0) return std::min(last, MAX_VOLUME);
  return SILENT_CHANNEL_LEVEL;
}

SoundChannel read_sound(const IniLines& lines, const SoundKeys& keys, bool default_on, std::uint32_t default_volume) {
  const bool on = ini_bool(lines, SOUND_SECTION, keys.switch_key, default_on);
  const std::uint32_t level = remembered_level(ini_u32(lines, SOUND_SECTION, keys.volume_key, default_volume),
                                               ini_u32(lines, SOUND_SECTION, keys.last_key, 0));
  // For example, a channel that is off with volume 40 gives {false, 0, 40}.
  return {on, on ? level : 0, level};
}

void write_sound(IniLines& lines, const SoundKeys& keys, const SoundChannel& channel) {
  const std::uint32_t level = remembered_level(channel.volume, channel.last);
  set_ini_value(lines, SOUND_SECTION, keys.switch_key, channel.on);
  // The saved volume is 0 while the channel is off; the level itself goes to the remembered-level
  // key.
  set_ini_value(lines, SOUND_SECTION, keys.volume_key, channel.on ? level : std::uint32_t{0});
  set_ini_value(lines, SOUND_SECTION, keys.last_key, level);
}

std::int32_t limit_fps(std::int64_t limit) {
  if (limit < 0) return -1;
  if (limit == 0) return 0;
  // Taken as 64 bits, so a large parsed value clamps to 1000 before it is narrowed; 12 becomes 30.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(limit, 30, 1000));
}

std::uint32_t floor_anti_alias(std::uint32_t level) {
  if (level >= 8) return 8;
  if (level >= 4) return 4;
  if (level >= 2) return 2;
  return 0;
}

std::uint32_t clamp_view_distance(std::uint32_t distance) { return std::clamp<std::uint32_t>(distance, 256, 512); }
std::uint32_t clamp_camera_distance(std::uint32_t distance) { return std::clamp<std::uint32_t>(distance, 1, 14); }
// Only an upper bound is needed, since unsigned values cannot go below 0.
std::uint32_t clamp_texture_filter(std::uint32_t level) { return std::min<std::uint32_t>(level, 4); }
std::uint32_t clamp_character_detail(std::uint32_t level) { return std::min<std::uint32_t>(level, 2); }

std::uint32_t exact_preset(const QualityValues& values) {
  // Returns the first index whose six values all match.
  for (std::uint32_t index = 0; index < GRAPHICS_PRESETS.size(); ++index) {
    if (GRAPHICS_PRESETS[index] == values) return index;
  }
  return NO_PRESET;
}

// Only a strictly higher count replaces the best, so ties go to the lower index. When no value
// matches any preset, the result is 0.
std::uint32_t nearest_preset(const QualityValues& values) {
  std::uint32_t best = 0;
  int best_count = 0;
  for (std::uint32_t index = 0; index < GRAPHICS_PRESETS.size(); ++index) {
    const int count = equal_values(GRAPHICS_PRESETS[index], values);
    if (count > best_count) {
      best = index;
      best_count = count;
    }
  }
  return best;
}

std::string_view normalize_renderer(std::optional<std::string_view> name) {
  // Every result is a view of static storage, so it stays valid after the caller's text is gone.
  static constexpr std::array<std::string_view, 4> NAMES{"d3d9", "d3d12", "vulkan", "d3d11"};
  if (!name) return "d3d11";
  const std::string_view wanted = trim_unicode_white_space(*name);
  for (const std::string_view known : NAMES) {
    if (case_blind_equal(wanted, known)) return known;
  }
  // Any name that is not known, an empty one included, gives d3d9.
  return "d3d9";
}

}  // namespace dunmarra
