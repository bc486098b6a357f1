/*
 * Converts GameSettings to and from the lines of Option.ini. game_settings_from_ini reads every
 * key with a default and passes numbers through the same clamps from game_settings_rules that
 * apply_game_settings uses when writing, so reading and saving agree on every range. The renderer,
 * the fps limit and the exclusive flag have their own read rules here, and graphicsPreset is
 * derived from the values rather than read. Writing edits the given lines in place and touches
 * only the keys it sets.
 */
#include "game_settings/game_settings_ini.h"

#include <algorithm>
#include <string_view>

#include "game_settings/game_settings_rules.h"
#include "support/text.h"

namespace dunmarra {
namespace {

// Sections and keys of Option.ini, spelled as the game writes them.
constexpr std::string_view VIEW_PORT = "ViewPort";
constexpr std::string_view SCREEN = "Screen";
constexpr std::string_view SHADOW = "Shadow";
constexpr std::string_view TEXTURE = "Texture";
constexpr std::string_view EFFECTS = "Effects";
constexpr std::string_view CURSOR = "Cursor";
constexpr std::string_view CAMERA = "Camera";
constexpr std::string_view GAME = "Game";
constexpr std::string_view GRAPHICS = "Graphics";

// Keys used more than once, for both reading and writing, are named here; keys used once are
// spelled where they are used.
constexpr std::string_view GRAPHICS_API = "GraphicsApi";
constexpr std::string_view RENDERER_DEFAULT_VERSION = "RendererDefaultV";
constexpr std::string_view EXCLUSIVE = "Exclusive";
constexpr std::string_view COLOR_DEPTH = "ColorDepth";
constexpr std::string_view FPS_LIMIT = "FpsLimit";

// RendererDefaultV at this value or above means the renderer in the file was chosen (by the player
// or by a save of ours), not left over from the game's old default of d3d9.
constexpr std::uint32_t RENDERER_CHOSEN = 2;
// Written only when the file has no ColorDepth of its own.
constexpr std::int32_t COLOR_DEPTH_BITS = 32;
// The upper bound for the width and height that are saved; 800 and 600 are the lower bounds.
constexpr std::uint32_t MAX_SAVED_SIDE = 16384;

// The members are listed in the order of QualityValues, so the braced initialiser must keep that
// order.
QualityValues quality_of(const GameSettings& settings) {
  return {settings.textureFilter, settings.antiAlias, settings.characterDetail,
          settings.textureLow,    settings.shadows,   settings.viewDistance};
}

// GraphicsApi d3d9 with RendererDefaultV absent or below RENDERER_CHOSEN reads as d3d11. For
// example, " D3D9" with no RendererDefaultV gives 0 < 2 and so "d3d11". Otherwise
// normalize_renderer decides: no key gives d3d11, a known name gives its own spelling, and any
// other name gives d3d9. The returned view refers to normalize_renderer's static names.
std::string_view read_renderer(const IniLines& lines) {
  const auto api = ini_value(lines, SCREEN, GRAPHICS_API);
  if (api && case_blind_equal(trim_unicode_white_space(*api), "d3d9") &&
      ini_u32(lines, SCREEN, RENDERER_DEFAULT_VERSION, 0) < RENDERER_CHOSEN) {
    return "d3d11";
  }
  return normalize_renderer(api);
}

// A missing or unparsable value gives -1, the display's refresh rate. A parsed value goes through
// limit_fps: 10 becomes 30, 5000 becomes 1000, -7 becomes -1, and 0 stays 0.
std::int32_t read_fps_limit(const IniLines& lines) {
  const auto value = ini_value(lines, SCREEN, FPS_LIMIT);
  const auto number = value ? parse_ini_integer(*value) : std::nullopt;
  return number ? limit_fps(*number) : -1;
}

// Only exactly 1 turns exclusive fullscreen on; any other value, or none, leaves it off.
bool read_exclusive(const IniLines& lines) {
  // A missing value, or one that does not parse, compares unequal to 1 and leaves the option off.
  const auto value = ini_value(lines, SCREEN, EXCLUSIVE);
  return value && parse_ini_integer(*value) == 1;
}

}  // namespace

// `settings` starts equal to DEFAULT_GAME_SETTINGS, and every field is overwritten below.
GameSettings game_settings_from_ini(const IniLines& lines, Resolution native) {
  const GameSettings& defaults = DEFAULT_GAME_SETTINGS;
  GameSettings settings;

  // read_sound returns the switch, the volume (0 while the channel is off) and the remembered
  // level for the channel.
  const SoundChannel music = read_sound(lines, MUSIC_KEYS, defaults.music, defaults.musicVolume);
  settings.music = music.on;
  settings.musicVolume = music.volume;
  settings.musicVolumeLast = music.last;
  const SoundChannel effects = read_sound(lines, EFFECTS_KEYS, defaults.effects, defaults.effectsVolume);
  settings.effects = effects.on;
  settings.effectsVolume = effects.volume;
  settings.effectsVolumeLast = effects.last;

  // windowMode must be read before the size, because stored_resolution depends on it.
  settings.windowMode = ini_bool(lines, SCREEN, "WindowMode", defaults.windowMode);
  // An absent Width or Height reads as 0. That is under 800 x 600, so stored_resolution replaces
  // the pair with the derived size.
  const Resolution stored{ini_u32(lines, VIEW_PORT, "Width", 0), ini_u32(lines, VIEW_PORT, "Height", 0)};
  const Resolution size = stored_resolution(stored, settings.windowMode, native);
  settings.width = size.width;
  settings.height = size.height;

  settings.exclusiveFullscreen = read_exclusive(lines);
  settings.vsync = ini_bool(lines, SCREEN, "VSyncEnabled", defaults.vsync);
  settings.viewDistance = clamp_view_distance(ini_u32(lines, VIEW_PORT, "Distance", defaults.viewDistance));
  settings.shadows = ini_bool(lines, SHADOW, "Use", defaults.shadows);
  // textureLow comes from LOD_Chr alone, and any nonzero value turns it on. Saving writes the same
  // flag to three LOD keys.
  settings.textureLow = ini_u32(lines, TEXTURE, "LOD_Chr", 0) != 0;
  settings.skillEffects = ini_bool(lines, EFFECTS, "Skills", defaults.skillEffects);
  settings.weather = ini_bool(lines, EFFECTS, "Weather", defaults.weather);
  settings.birds = ini_bool(lines, EFFECTS, "Birds", defaults.birds);
  settings.systemCursor = ini_bool(lines, CURSOR, "WindowCursor", defaults.systemCursor);
  // The value is clamped to 1 to 14: 20 becomes 14 and 0 becomes 1.
  settings.cameraDistance = clamp_camera_distance(ini_u32(lines, CAMERA, "Distance", defaults.cameraDistance));
  settings.showFps = ini_bool(lines, GAME, "ShowFPS", defaults.showFps);
  settings.fpsLimit = read_fps_limit(lines);
  settings.textureFilter = clamp_texture_filter(ini_u32(lines, GRAPHICS, "TexFilter", defaults.textureFilter));
  // Rounds down to 0, 2, 4 or 8: 6 becomes 4, and 1 becomes 0.
  settings.antiAlias = floor_anti_alias(ini_u32(lines, GRAPHICS, "AntiAlias", defaults.antiAlias));
  settings.characterDetail = clamp_character_detail(ini_u32(lines, GRAPHICS, "ChrDetail", defaults.characterDetail));
  // The preset is set after this line, because it needs all six quality values already read.
  settings.renderer = std::string(read_renderer(lines));
  // The file's own Preset is not trusted: the dialog shows the preset closest to the values.
  settings.graphicsPreset = nearest_preset(quality_of(settings));
  return settings;
}

// `saved` holds the clamped quality values, so Preset is computed from the values actually
// written. Width and height are clamped separately, and the section and key order of these calls
// gives a new file its layout.
void apply_game_settings(IniLines& lines, const GameSettings& settings) {
  GameSettings saved = settings;
  saved.viewDistance = clamp_view_distance(settings.viewDistance);
  saved.textureFilter = clamp_texture_filter(settings.textureFilter);
  saved.antiAlias = floor_anti_alias(settings.antiAlias);
  saved.characterDetail = clamp_character_detail(settings.characterDetail);

  // For example, 640 becomes 800 and 20000 becomes 16384.
  set_ini_value(lines, VIEW_PORT, "Width", std::clamp<std::uint32_t>(settings.width, 800, MAX_SAVED_SIDE));
  set_ini_value(lines, VIEW_PORT, "Height", std::clamp<std::uint32_t>(settings.height, 600, MAX_SAVED_SIDE));
  // The game's own colour depth, whatever it is, is left alone.
  if (!ini_value(lines, VIEW_PORT, COLOR_DEPTH)) set_ini_value(lines, VIEW_PORT, COLOR_DEPTH, COLOR_DEPTH_BITS);
  set_ini_value(lines, VIEW_PORT, "Distance", saved.viewDistance);
  set_ini_value(lines, SCREEN, "WindowMode", settings.windowMode);
  // A file that never had the key keeps not having it while the option is off.
  if (settings.exclusiveFullscreen || ini_value(lines, SCREEN, EXCLUSIVE)) {
    // The key is written when the option is on, or when the key already exists; in the second case
    // turning the option off writes false into it.
    set_ini_value(lines, SCREEN, EXCLUSIVE, settings.exclusiveFullscreen);
  }
  set_ini_value(lines, SCREEN, "VSyncEnabled", settings.vsync);
  set_ini_value(lines, SHADOW, "Use", settings.shadows);
  // The one flag is written to three texture keys, but only LOD_Chr is read back.
  set_ini_value(lines, TEXTURE, "LOD_Chr", settings.textureLow);
  set_ini_value(lines, TEXTURE, "LOD_Shape", settings.textureLow);
  set_ini_value(lines, TEXTURE, "LOD_Terrain", settings.textureLow);
  set_ini_value(lines, EFFECTS, "Skills", settings.skillEffects);
  set_ini_value(lines, EFFECTS, "Weather", settings.weather);
  set_ini_value(lines, EFFECTS, "Birds", settings.birds);
  // write_sound stores volume 0 while the channel is off and keeps its level in the
  // remembered-level key.
  write_sound(lines, MUSIC_KEYS, {settings.music, settings.musicVolume, settings.musicVolumeLast});
  write_sound(lines, EFFECTS_KEYS, {settings.effects, settings.effectsVolume, settings.effectsVolumeLast});
  set_ini_value(lines, CURSOR, "WindowCursor", settings.systemCursor);
  set_ini_value(lines, CAMERA, "Distance", clamp_camera_distance(settings.cameraDistance));
  set_ini_value(lines, GAME, "ShowFPS", settings.showFps);
  // A page value out of range is saved clamped, for example 10 as 30.
  set_ini_value(lines, SCREEN, FPS_LIMIT, limit_fps(settings.fpsLimit));
  // A hand-written name that means the same renderer ("Vulkan ") stays as the player wrote it.
  const std::string_view renderer = normalize_renderer(settings.renderer);
  // The canonical forms are compared. A file name that normalize_renderer does not know counts as
  // d3d9 here, just as it does when read, so choosing d3d9 leaves that name in place.
  if (renderer != normalize_renderer(ini_value(lines, SCREEN, GRAPHICS_API))) {
    set_ini_value(lines, SCREEN, GRAPHICS_API, renderer);
  }
  // This is set on every save, so afterwards read_renderer no longer turns d3d9 into d3d11.
  set_ini_value(lines, SCREEN, RENDERER_DEFAULT_VERSION, RENDERER_CHOSEN);
  // exact_preset gives NO_PRESET when the six values match no preset.
  set_ini_value(lines, GRAPHICS, "Preset", exact_preset(quality_of(saved)));
  set_ini_value(lines, GRAPHICS, "TexFilter", saved.textureFilter);
  set_ini_value(lines, GRAPHICS, "AntiAlias", saved.antiAlias);
  set_ini_value(lines, GRAPHICS, "ChrDetail", saved.characterDetail);
}

}  // namespace dunmarra
