/*
 * Tests the conversion between parsed Option.ini lines and GameSettings without touching files.
 * game_settings_from_ini reads IniLines and uses the monitor's resolution for sizes it does not
 * take from the file. apply_game_settings writes settings into IniLines, which are checked key by
 * key with ini_value. Both directions clamp out-of-range values. The graphics preset is derived
 * from the other graphics values rather than taken from the file or the settings.
 */
#include "game_settings/game_settings_ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace dunmarra {

// Declared in the namespace of GameSettings so googletest finds it by argument-dependent lookup
// and prints failing values as JSON.
void PrintTo(const GameSettings& settings, std::ostream* out) { *out << game_settings_json(settings); }

namespace {

constexpr Resolution FULL_HD{1920, 1080};

// Every read test assumes a 1920x1080 monitor.
GameSettings read(std::string_view text) { return game_settings_from_ini(parse_ini_lines(text), FULL_HD); }

// What an empty file reads as on a Full HD monitor: the defaults at the monitor's size.
GameSettings empty_file_settings() {
  GameSettings settings = DEFAULT_GAME_SETTINGS;
  settings.width = 1920;
  settings.height = 1080;
  return settings;
}

TEST(GameSettingsFromIni, GivesTheDefaultsAtTheMonitorsSizeForAnEmptyFile) {
  EXPECT_EQ(read(""), empty_file_settings());
}

// Out-of-range values are pulled into range: Distance 100 becomes 256, EffectVolume 150 becomes
// 100, camera Distance 20 becomes 14, FpsLimit 10 becomes 30, TexFilter 9 becomes 4 and AntiAlias
// 3 becomes 2. LOD_Chr=3 alone makes textureLow true, and GraphicsApi is lower-cased to d3d12.
TEST(GameSettingsFromIni, ReadsEveryKeyByItsRule) {
  const std::string file =
      "[ViewPort]\nWidth=2560\nHeight=1440\nDistance=100\n"
      "[Screen]\nWindowMode=1\nVSyncEnabled=1\nFpsLimit=10\nGraphicsApi=D3D12\n"
      "[Shadow]\nUse=0\n[Texture]\nLOD_Chr=3\n[Effects]\nSkills=0\nWeather=0\nBirds=0\n"
      "[Sound]\nBgm=0\nBgmVolume=0\nBgmVolumeLast=40\nEffect=1\nEffectVolume=150\n"
      "[Cursor]\nWindowCursor=0\n[Camera]\nDistance=20\n[Game]\nShowFPS=0\n"
      "[Graphics]\nPreset=3\nTexFilter=9\nAntiAlias=3\nChrDetail=0\n";
  // The file's Preset is not read: the six values are nearest to Low.
  const GameSettings expected{true, false, 2560, 1440, true, 256, false, true, false, false, false, false, 0, 40,
                              true, 100, 100, false, 14, false, 30, 0, 4, 2, 0, "d3d12"};
  EXPECT_EQ(read(file), expected);
}

// Exclusive is on only for the number 1, so +1 counts but 2 and true do not. FpsLimit keeps 0,
// caps at 1000 and turns negative or unparsable values into -1. AntiAlias 16 becomes 8 and 1
// becomes 0. A d3d9 renderer is taken only with RendererDefaultV=2, while an unknown name reads as
// d3d9. Fullscreen sizes 1024x768 and 1280x500 give the monitor's size, but 5000x3000 and a
// windowed 1024x768 are kept.
TEST(GameSettingsFromIni, AppliesTheRulesOfSingleKeys) {
  struct Case {
    std::string name;
    std::string file;
    std::function<void(GameSettings&)> expect;  // the change from the empty file's settings
  };
  const std::vector<Case> cases{
      {"exclusive_one", "[Screen]\nExclusive=+1\n", [](auto& s) { s.exclusiveFullscreen = true; }},
      {"exclusive_other_number", "[Screen]\nExclusive=2\n", [](auto&) {}},
      {"exclusive_word", "[Screen]\nExclusive=true\n", [](auto&) {}},
      {"fps_above_1000", "[Screen]\nFpsLimit=5000\n", [](auto& s) { s.fpsLimit = 1000; }},
      {"fps_negative", "[Screen]\nFpsLimit=-7\n", [](auto& s) { s.fpsLimit = -1; }},
      {"fps_off", "[Screen]\nFpsLimit=0\n", [](auto& s) { s.fpsLimit = 0; }},
      {"fps_unparsable", "[Screen]\nFpsLimit=fast\n", [](auto& s) { s.fpsLimit = -1; }},
      {"anti_alias_above_8", "[Graphics]\nAntiAlias=16\n",
       [](auto& s) {
         s.antiAlias = 8;
         s.graphicsPreset = 2;  // five of six equal High and Ultra alike: the lower wins
       }},
      {"anti_alias_1", "[Graphics]\nAntiAlias=1\n", [](auto& s) { s.antiAlias = 0; }},
      {"camera_0", "[Camera]\nDistance=0\n", [](auto& s) { s.cameraDistance = 1; }},
      {"ultra", "[Graphics]\nTexFilter=4\nAntiAlias=8\n",
       [](auto& s) {
         s.textureFilter = 4;
         s.antiAlias = 8;
         s.graphicsPreset = 3;
       }},
      {"renderer_vulkan_any_case", "[Screen]\nGraphicsApi= VuLkAn \n", [](auto& s) { s.renderer = "vulkan"; }},
      {"renderer_unknown", "[Screen]\nGraphicsApi=glide\n", [](auto& s) { s.renderer = "d3d9"; }},
      {"renderer_old_d3d9", "[Screen]\nGraphicsApi=d3d9\n", [](auto&) {}},
      {"renderer_old_d3d9_version_1", "[Screen]\nGraphicsApi=d3d9\nRendererDefaultV=1\n", [](auto&) {}},
      {"renderer_chosen_d3d9", "[Screen]\nGraphicsApi=d3d9\nRendererDefaultV=2\n",
       [](auto& s) { s.renderer = "d3d9"; }},
      {"stored_basic_size_in_a_window", "[ViewPort]\nWidth=1024\nHeight=768\n[Screen]\nWindowMode=1\n",
       [](auto& s) {
         s.windowMode = true;
         s.width = 1024;
         s.height = 768;
       }},
      {"stored_basic_size_fullscreen", "[ViewPort]\nWidth=1024\nHeight=768\n", [](auto&) {}},
      {"stored_size_too_low", "[ViewPort]\nWidth=1280\nHeight=500\n", [](auto&) {}},
      {"stored_size_large", "[ViewPort]\nWidth=5000\nHeight=3000\n",
       [](auto& s) {
         s.width = 5000;
         s.height = 3000;
       }},
  };
  for (const Case& c : cases) {
    GameSettings expected = empty_file_settings();
    c.expect(expected);
    EXPECT_EQ(read(c.file), expected) << c.name;
  }
}

// Each case applies settings to a small file and checks only the keys it lists. ColorDepth is
// added as 32 only when absent. Exclusive is written only when on or already present. Sizes are
// held between 800x600 and 16384x16384. Preset is computed from the graphics values: the settings'
// 0 is ignored, AntiAlias 8 with otherwise High values writes 4, and the clamped case writes 3.
// GraphicsApi is not added for the default renderer. An unchanged renderer keeps the file's
// spelling, trimmed; a different one is written lower-case.
TEST(ApplyGameSettings, SetsEachKeyByItsRule) {
  // nullopt: the key must not be in the file.
  using Keys = std::map<std::pair<std::string, std::string>, std::optional<std::string>>;
  struct Case {
    std::string name;
    std::string file;
    std::function<void(GameSettings&)> change;  // from the defaults
    Keys keys;
  };
  const std::vector<Case> cases{
      {"defaults_into_nothing", "", [](auto&) {},
       {{{"ViewPort", "ColorDepth"}, "32"},
        {{"Screen", "Exclusive"}, std::nullopt},
        {{"Screen", "GraphicsApi"}, std::nullopt},
        {{"Screen", "RendererDefaultV"}, "2"},
        {{"Graphics", "Preset"}, "2"}}},
      {"colour_depth_of_the_game_kept", "[ViewPort]\nColorDepth=16\n", [](auto&) {},
       {{{"ViewPort", "ColorDepth"}, "16"}}},
      {"exclusive_present_set_off", "[Screen]\nExclusive=1\n", [](auto&) {}, {{{"Screen", "Exclusive"}, "0"}}},
      {"exclusive_on", "", [](auto& s) { s.exclusiveFullscreen = true; }, {{{"Screen", "Exclusive"}, "1"}}},
      {"size_too_small", "",
       [](auto& s) {
         s.width = 640;
         s.height = 480;
       },
       {{{"ViewPort", "Width"}, "800"}, {{"ViewPort", "Height"}, "600"}}},
      {"size_too_large", "",
       [](auto& s) {
         s.width = 20000;
         s.height = 20000;
       },
       {{{"ViewPort", "Width"}, "16384"}, {{"ViewPort", "Height"}, "16384"}}},
      {"page_preset_not_used", "", [](auto& s) { s.graphicsPreset = 0; }, {{{"Graphics", "Preset"}, "2"}}},
      {"values_of_no_preset", "", [](auto& s) { s.antiAlias = 8; }, {{{"Graphics", "Preset"}, "4"}}},
      {"preset_of_the_clamped_values", "",
       [](auto& s) {
         s.viewDistance = 9999;
         s.textureFilter = 9;
         s.antiAlias = 9;
         s.characterDetail = 5;
       },
       {{{"ViewPort", "Distance"}, "512"},
        {{"Graphics", "TexFilter"}, "4"},
        {{"Graphics", "AntiAlias"}, "8"},
        {{"Graphics", "ChrDetail"}, "2"},
        {{"Graphics", "Preset"}, "3"}}},
      {"low_textures_everywhere", "", [](auto& s) { s.textureLow = true; },
       {{{"Texture", "LOD_Chr"}, "1"}, {{"Texture", "LOD_Shape"}, "1"}, {{"Texture", "LOD_Terrain"}, "1"}}},
      {"music_off", "",
       [](auto& s) {
         s.music = false;
         s.musicVolume = 0;
         s.musicVolumeLast = 55;
       },
       {{{"Sound", "Bgm"}, "0"}, {{"Sound", "BgmVolume"}, "0"}, {{"Sound", "BgmVolumeLast"}, "55"}}},
      {"fps_10", "", [](auto& s) { s.fpsLimit = 10; }, {{{"Screen", "FpsLimit"}, "30"}}},
      {"fps_5000", "", [](auto& s) { s.fpsLimit = 5000; }, {{{"Screen", "FpsLimit"}, "1000"}}},
      {"fps_negative", "", [](auto& s) { s.fpsLimit = -7; }, {{{"Screen", "FpsLimit"}, "-1"}}},
      {"anti_alias_3", "", [](auto& s) { s.antiAlias = 3; }, {{{"Graphics", "AntiAlias"}, "2"}}},
      {"camera_0", "", [](auto& s) { s.cameraDistance = 0; }, {{{"Camera", "Distance"}, "1"}}},
      {"camera_20", "", [](auto& s) { s.cameraDistance = 20; }, {{{"Camera", "Distance"}, "14"}}},
      {"same_renderer_written_by_hand", "[Screen]\nGraphicsApi = D3D9 \n", [](auto& s) { s.renderer = "d3d9"; },
       {{{"Screen", "GraphicsApi"}, "D3D9"}, {{"Screen", "RendererDefaultV"}, "2"}}},
      {"other_renderer", "[Screen]\nGraphicsApi=d3d9\n", [](auto& s) { s.renderer = "Vulkan"; },
       {{{"Screen", "GraphicsApi"}, "vulkan"}}},
  };
  for (const Case& c : cases) {
    GameSettings settings = DEFAULT_GAME_SETTINGS;
    c.change(settings);
    IniLines lines = parse_ini_lines(c.file);
    apply_game_settings(lines, settings);
    for (const auto& [where, value] : c.keys) {
      EXPECT_EQ(ini_value(lines, where.first, where.second), value) << c.name << ": " << where.second;
    }
  }
}

// After any save a d3d9 in the file was chosen, so the dialog offers it again.
TEST(ApplyGameSettings, MakesTheChosenRendererReadBack) {
  GameSettings settings = DEFAULT_GAME_SETTINGS;
  settings.renderer = "d3d9";
  IniLines lines = parse_ini_lines("[Screen]\nGraphicsApi=d3d9\n");
  ASSERT_EQ(game_settings_from_ini(lines, FULL_HD).renderer, "d3d11");
  apply_game_settings(lines, settings);
  EXPECT_EQ(game_settings_from_ini(lines, FULL_HD).renderer, "d3d9");
}

}  // namespace
}  // namespace dunmarra
