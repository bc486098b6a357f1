/*
 * Tests the settings record's JSON form and the per-value rules behind it. game_settings_json
 * writes the 26 fields compactly in declaration order. json::read_document with read_game_settings
 * reads that object or a 26-element array, and on any fault refuses the whole record with a
 * positioned message. The remaining tests cover the Sound section rule for switched-off channels,
 * single-value clamps, graphics preset matching and renderer name normalization.
 */
#include "game_settings/game_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game_settings/game_settings_rules.h"

namespace dunmarra {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exact text written for DEFAULT_GAME_SETTINGS; its key order is the field order that the
// array form and every_field_changed follow too.
constexpr std::string_view DEFAULTS_JSON =
    R"({"windowMode":false,"exclusiveFullscreen":false,"width":1024,"height":768,"vsync":false,)"
    R"("viewDistance":512,"shadows":true,"textureLow":false,"skillEffects":true,"weather":true,"birds":true,)"
    R"("music":true,"musicVolume":100,"musicVolumeLast":100,"effects":true,"effectsVolume":100,)"
    R"("effectsVolumeLast":100,"systemCursor":true,"cameraDistance":1,"showFps":true,"fpsLimit":-1,)"
    R"("graphicsPreset":2,"textureFilter":3,"antiAlias":4,"characterDetail":2,"renderer":"d3d11"})";

// Parses text as a whole document; on failure the result converts to false and carries
// error().message.
json::Read<GameSettings> read_text(std::string_view text) {
  return json::read_document<GameSettings>(text, read_game_settings);
}

// A record that differs from the defaults in every field.
GameSettings every_field_changed() {
  // Aggregate initialization in field order, so it must follow the struct's declaration: indexes
  // 12 and 13 are musicVolume 0 and musicVolumeLast 55, and the last value is the renderer.
  return {true, true, 2560, 1440, true, 300, false, true, false, false, false, false, 0, 55,
          false, 0, 40, false, 14, false, 144, 4, 0, 8, 0, "vulkan"};
}

TEST(GameSettingsJson, WritesTheDefaultsCompactlyInFieldOrder) {
  EXPECT_EQ(game_settings_json(DEFAULT_GAME_SETTINGS), DEFAULTS_JSON);
}

TEST(GameSettingsJson, ReadsBackWhatItWrites) {
  const GameSettings changed = every_field_changed();
  EXPECT_EQ(read_text(game_settings_json(changed)), changed);
  EXPECT_EQ(read_text(DEFAULTS_JSON), DEFAULT_GAME_SETTINGS);
}

// Absent, these three keys read as false, 100 and 100, and an unknown key is skipped even when it
// holds a nested null.
TEST(GameSettingsJson, LetsThePageLeaveOutThreeKeysAndIgnoresUnknownOnes) {
  const GameSettings changed = every_field_changed();
  auto object = nlohmann::ordered_json::parse(game_settings_json(changed));
  object.erase("exclusiveFullscreen");
  object.erase("musicVolumeLast");
  object.erase("effectsVolumeLast");
  object["somethingNew"] = {{"nested", nullptr}};

  auto read = read_text(object.dump());

  ASSERT_TRUE(read) << read.error().message;
  GameSettings expected = changed;
  expected.exclusiveFullscreen = false;
  expected.musicVolumeLast = 100;
  expected.effectsVolumeLast = 100;
  EXPECT_EQ(*read, expected);
}

TEST(GameSettingsJson, ReadsTheArrayOfAllTwentySixValues) {
  const auto object = nlohmann::ordered_json::parse(game_settings_json(every_field_changed()));
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& value : object) array.push_back(value);
  EXPECT_EQ(read_text(array.dump()), every_field_changed());
  // The erase shifts effects (false, index 14) into musicVolumeLast's slot, so the read meets a
  // boolean where a u32 is due.
  array.erase(array.begin() + 13);  // musicVolumeLast may be left out of an object, not of the array
  auto short_array = read_text(array.dump());
  ASSERT_FALSE(short_array);
  EXPECT_THAT(short_array.error().message, StartsWith("invalid type: boolean `false`, expected u32"));
}

TEST(GameSettingsJson, RefusesTheWholeRecordWithTheReadersMessage) {
  struct Case {
    std::string name;
    std::function<void(nlohmann::ordered_json&)> change;
    std::string message;
  };
  // Each change spoils one field. 4294967296 is one past the largest u32 and 2147483648 one past
  // the largest i32. Keys match only in their exact case.
  const std::vector<Case> cases{
      {"missing_width", [](auto& object) { object.erase("width"); }, "missing field `width`"},
      {"key_in_another_case", [](auto& object) {
         object.erase("width");
         object["Width"] = 800;
       }, "missing field `width`"},
      {"null", [](auto& object) { object["exclusiveFullscreen"] = nullptr; }, "invalid type: null, expected a boolean"},
      {"negative_u32", [](auto& object) { object["width"] = -1; }, "invalid value: integer `-1`, expected u32"},
      {"beyond_u32", [](auto& object) { object["height"] = 4294967296u; },
       "invalid value: integer `4294967296`, expected u32"},
      {"beyond_i32", [](auto& object) { object["fpsLimit"] = 2147483648u; },
       "invalid value: integer `2147483648`, expected i32"},
      {"fraction", [](auto& object) { object["musicVolume"] = 1.5; },
       "invalid type: floating point `1.5`, expected u32"},
      {"number_as_renderer", [](auto& object) { object["renderer"] = 11; },
       "invalid type: integer `11`, expected a string"},
      {"text_as_boolean", [](auto& object) { object["vsync"] = "true"; },
       R"(invalid type: string "true", expected a boolean)"},
      {"not_an_object", [](auto& object) { object = 5; }, "invalid type: integer `5`, expected struct GameSettings"},
      {"short_array", [](auto& object) { object = nlohmann::ordered_json::array({false}); },
       "invalid length 1, expected struct GameSettings with 26 elements"},
  };
  for (const Case& c : cases) {
    auto object = nlohmann::ordered_json::parse(DEFAULTS_JSON);
    c.change(object);
    auto read = read_text(object.dump());
    ASSERT_FALSE(read) << c.name;
    EXPECT_THAT(read.error().message, AllOf(StartsWith(c.message), HasSubstr(" at line 1 column "))) << c.name;
  }
  // Inserting right after the opening brace adds a leading vsync key, so the document names vsync
  // twice.
  std::string twice(DEFAULTS_JSON);
  twice.insert(1, R"("vsync":true,)");
  auto duplicate = read_text(twice);
  ASSERT_FALSE(duplicate);
  EXPECT_THAT(duplicate.error().message, StartsWith("duplicate field `vsync`"));
}

TEST(SoundRule, KeepsTheLevelOfAChannelThatIsOff) {
  struct Case {
    std::string lines;
    SoundChannel read;
  };
  // Read with the switch defaulting on and the volume defaulting to 100. An on channel at volume 0
  // takes its remembered level (40). An off channel shows volume 0 and remembers its nonzero
  // volume (35) over the stored last level. A remembered 0 becomes 70, and out-of-range values
  // (150, 900) end at 100.
  const std::vector<Case> cases{
      {"", {true, 100, 100}},
      {"Bgm=1\nBgmVolumeLast=40", {true, 100, 100}},  // the volume's default wins over the last level
      {"Bgm=1\nBgmVolume=0\nBgmVolumeLast=40", {true, 40, 40}},
      {"Bgm=0\nBgmVolume=0\nBgmVolumeLast=40", {false, 0, 40}},
      {"Bgm=0\nBgmVolume=35\nBgmVolumeLast=40", {false, 0, 35}},
      {"Bgm=1\nBgmVolume=0\nBgmVolumeLast=0", {true, 70, 70}},
      {"Bgm=1\nBgmVolume=150", {true, 100, 100}},
      {"Bgm=1\nBgmVolume=0\nBgmVolumeLast=900", {true, 100, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_sound(parse_ini_lines("[Sound]\n" + c.lines), MUSIC_KEYS, true, 100), c.read) << c.lines;
  }
}

TEST(SoundRule, WritesTheSwitchTheVolumeAndTheRememberedLevel) {
  struct Case {
    SoundChannel channel;
    std::string written;
  };
  // An off channel writes volume 0 and remembers its own volume when nonzero (30 over 20),
  // otherwise its last level. An on channel at volume 0 writes its last level, or 70 when that is
  // 0. A volume of 150 is written as 100 for both keys.
  const std::vector<Case> cases{
      {{false, 0, 55}, "Effect=0\r\nEffectVolume=0\r\nEffectVolumeLast=55\r\n"},
      {{true, 0, 100}, "Effect=1\r\nEffectVolume=100\r\nEffectVolumeLast=100\r\n"},
      {{true, 0, 0}, "Effect=1\r\nEffectVolume=70\r\nEffectVolumeLast=70\r\n"},
      {{true, 150, 20}, "Effect=1\r\nEffectVolume=100\r\nEffectVolumeLast=100\r\n"},
      {{false, 30, 20}, "Effect=0\r\nEffectVolume=0\r\nEffectVolumeLast=30\r\n"},
  };
  for (const Case& c : cases) {
    // Starting from empty lines, the [Sound] header is created ahead of the three keys, every line
    // ended by CR LF.
    IniLines lines;
    write_sound(lines, EFFECTS_KEYS, c.channel);
    EXPECT_EQ(ini_file_bytes(lines), "[Sound]\r\n" + c.written);
  }
}

// Fps keeps -1 for any negative value and keeps 0, raises 1 to 29 to 30, and caps at 1000.
// Anti-aliasing falls to the power of two below it (7 to 4, 3 to 2, 1 to 0) and stops at 8. Camera
// distance stays within 1..14, and view distance 0 rises to 256 while 9999 falls to 512.
TEST(ValueRules, ClampAndFloorAsTheGameAccepts) {
  const std::vector<std::pair<std::int64_t, std::int32_t>> fps{
      {-7, -1}, {-1, -1}, {0, 0}, {1, 30}, {10, 30}, {29, 30}, {30, 30}, {1000, 1000}, {5000, 1000}};
  for (const auto& [given, limited] : fps) EXPECT_EQ(limit_fps(given), limited) << given;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> anti_alias{{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4},
                                                                        {7, 4}, {8, 8}, {16, 8}};
  for (const auto& [given, floored] : anti_alias) EXPECT_EQ(floor_anti_alias(given), floored) << given;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> camera{{0, 1}, {1, 1}, {14, 14}, {20, 14}};
  for (const auto& [given, clamped] : camera) EXPECT_EQ(clamp_camera_distance(given), clamped) << given;
  EXPECT_EQ(clamp_view_distance(0), 256u);
  EXPECT_EQ(clamp_view_distance(9999), 512u);
  EXPECT_EQ(clamp_texture_filter(9), 4u);
  EXPECT_EQ(clamp_character_detail(3), 2u);
}

TEST(Presets, MatchExactlyWhenSavingAndByMostEqualValuesWhenReading) {
  struct Case {
    std::string name;
    QualityValues values;
    std::uint32_t exact;
    std::uint32_t nearest;
  };
  // exact_preset gives NO_PRESET unless all six values equal one preset, while nearest_preset
  // picks the preset that shares the most values.
  const std::vector<Case> cases{
      {"low", GRAPHICS_PRESETS[0], 0, 0},
      {"medium", GRAPHICS_PRESETS[1], 1, 1},
      {"defaults_are_high", {3, 4, 2, false, true, 512}, 2, 2},
      {"ultra", GRAPHICS_PRESETS[3], 3, 3},
      // Five values equal both High and Ultra: the tie goes to the lower index.
      {"tie", {3, 8, 2, false, true, 512}, NO_PRESET, 2},
      {"nearest_low", {9, 9, 9, true, false, 999}, NO_PRESET, 0},
      {"nearest_medium", {1, 0, 1, false, true, 300}, NO_PRESET, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exact_preset(c.values), c.exact) << c.name;
    EXPECT_EQ(nearest_preset(c.values), c.nearest) << c.name;
  }
}

TEST(NormalizeRenderer, NamesOneOfTheFourRenderers) {
  // Names are trimmed and lower-cased before matching. No name gives d3d11, while an empty or
  // unknown name, even one that starts with a known name, gives d3d9.
  const std::vector<std::pair<std::optional<std::string_view>, std::string_view>> cases{
      {std::nullopt, "d3d11"},  {"d3d11", "d3d11"},     {" Vulkan\t", "vulkan"}, {"D3D12", "d3d12"},
      {"d3d9", "d3d9"},         {"opengl", "d3d9"},     {"", "d3d9"},            {"vulkan1", "d3d9"},
  };
  for (const auto& [name, normalized] : cases) {
    EXPECT_EQ(normalize_renderer(name), normalized) << name.value_or("(none)");
  }
}

}  // namespace
}  // namespace dunmarra
