#pragma once
// GameSettings: the 26 game settings the page's settings dialog shows and edits, exchanged with the
// page whole as one JSON object. Each maps to keys of the game's Option.ini (game_settings_ini.h);
// the rules shared by reading and saving (sound levels, clamps, presets, renderer names) are in
// game_settings_rules.h.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/json_reader.h"

namespace dunmarra {

// The field names are the JSON keys, in the JSON object's order.
struct GameSettings {
  bool windowMode = false;           // true: in a window; false: fullscreen
  bool exclusiveFullscreen = false;  // the game takes over the display (fullscreen only)
  std::uint32_t width = 1024;        // game resolution, pixels
  std::uint32_t height = 768;
  bool vsync = false;
  std::uint32_t viewDistance = 512;  // 256 to 512
  bool shadows = true;
  bool textureLow = false;
  bool skillEffects = true;
  bool weather = true;
  bool birds = true;
  bool music = true;
  std::uint32_t musicVolume = 100;      // 0 to 100; 0 exactly while music is off
  std::uint32_t musicVolumeLast = 100;  // the level music returns to when switched on again
  bool effects = true;
  std::uint32_t effectsVolume = 100;
  std::uint32_t effectsVolumeLast = 100;
  bool systemCursor = true;             // false: the game's own cursor
  std::uint32_t cameraDistance = 1;     // mouse-wheel zoom-out, 1 to 14
  bool showFps = true;
  std::int32_t fpsLimit = -1;           // -1: the display's refresh rate; 0: none; else 30 to 1000
  std::uint32_t graphicsPreset = 2;     // index into GRAPHICS_PRESETS; 4: none
  std::uint32_t textureFilter = 3;      // 0 to 4
  std::uint32_t antiAlias = 4;          // 0, 2, 4 or 8
  std::uint32_t characterDetail = 2;    // 0 to 2
  std::string renderer = "d3d11";       // "d3d11", "d3d9", "d3d12" or "vulkan"

  bool operator==(const GameSettings&) const = default;
};

inline constexpr std::string_view GAME_SETTINGS_STRUCT_NAME = "GameSettings";

// The record of defaults: the page's `defaults`, the fallback of every read of Option.ini, and the
// values of the keys the page may leave out.
inline const GameSettings DEFAULT_GAME_SETTINGS{};

// The JSON object, the 26 keys in declared order, and its compact text.
nlohmann::ordered_json game_settings_value(const GameSettings& settings);
std::string game_settings_json(const GameSettings& settings);

// Reads the page's record through the strict reader: keys matched exactly, unknown keys skipped;
// exclusiveFullscreen, musicVolumeLast and effectsVolumeLast may be left out (they then keep their
// defaults); a missing or repeated key, a value of another type (null included) or a number beyond
// the field's type refuses the whole record with the reader's message. An array of exactly the 26
// values in field order is read as well.
json::Read<GameSettings> read_game_settings(json::Reader& reader);

}  // namespace dunmarra
