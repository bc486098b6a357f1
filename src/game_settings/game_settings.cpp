// GameSettings and its JSON form.

#include "game_settings/game_settings.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace dunmarra {

// Builds the object key by key. ordered_json keeps insertion order, so these assignments fix the
// key order of the JSON and follow the declared order of GameSettings, which is also the entry
// order in read_game_settings. A field added to the struct needs a line here and an entry there,
// or it is neither written out nor read back.
nlohmann::ordered_json game_settings_value(const GameSettings& settings) {
  nlohmann::ordered_json object;
  object["windowMode"] = settings.windowMode;
  object["exclusiveFullscreen"] = settings.exclusiveFullscreen;
  object["width"] = settings.width;
  object["height"] = settings.height;
  object["vsync"] = settings.vsync;
  object["viewDistance"] = settings.viewDistance;
  object["shadows"] = settings.shadows;
  object["textureLow"] = settings.textureLow;
  object["skillEffects"] = settings.skillEffects;
  object["weather"] = settings.weather;
  object["birds"] = settings.birds;
  object["music"] = settings.music;
  object["musicVolume"] = settings.musicVolume;
  object["musicVolumeLast"] = settings.musicVolumeLast;
  object["effects"] = settings.effects;
  object["effectsVolume"] = settings.effectsVolume;
  object["effectsVolumeLast"] = settings.effectsVolumeLast;
  object["systemCursor"] = settings.systemCursor;
  object["cameraDistance"] = settings.cameraDistance;
  object["showFps"] = settings.showFps;
  object["fpsLimit"] = settings.fpsLimit;
  object["graphicsPreset"] = settings.graphicsPreset;
  object["textureFilter"] = settings.textureFilter;
  object["antiAlias"] = settings.antiAlias;
  object["characterDetail"] = settings.characterDetail;
  object["renderer"] = settings.renderer;
  return object;
}

// The same object as compact text, for callers that want the settings alone rather than as part of
// a larger reply.
std::string game_settings_json(const GameSettings& settings) { return compact_json(game_settings_value(settings)); }

// Every entry points its key at the matching member of the local `settings`, so read_record fills
// the record in place while it walks the JSON, and the table is only used inside this call.
json::Read<GameSettings> read_game_settings(json::Reader& reader) {
  using json::Presence;
  // Starting from the defaults gives the three keys the page may leave out their values.
  GameSettings settings = DEFAULT_GAME_SETTINGS;
  // The array's size must equal the number of entries below. Their order is the field order that
  // the array form of the record follows. Only the three Optional entries may be absent; a missing
  // Required key fails the read.
  const std::array<json::Field, 26> fields{{
      {"windowMode", Presence::Required, json::store_into(settings.windowMode)},
      {"exclusiveFullscreen", Presence::Optional, json::store_into(settings.exclusiveFullscreen)},
      {"width", Presence::Required, json::store_into(settings.width)},
      {"height", Presence::Required, json::store_into(settings.height)},
      {"vsync", Presence::Required, json::store_into(settings.vsync)},
      {"viewDistance", Presence::Required, json::store_into(settings.viewDistance)},
      {"shadows", Presence::Required, json::store_into(settings.shadows)},
      {"textureLow", Presence::Required, json::store_into(settings.textureLow)},
      {"skillEffects", Presence::Required, json::store_into(settings.skillEffects)},
      {"weather", Presence::Required, json::store_into(settings.weather)},
      {"birds", Presence::Required, json::store_into(settings.birds)},
      {"music", Presence::Required, json::store_into(settings.music)},
      {"musicVolume", Presence::Required, json::store_into(settings.musicVolume)},
      {"musicVolumeLast", Presence::Optional, json::store_into(settings.musicVolumeLast)},
      {"effects", Presence::Required, json::store_into(settings.effects)},
      {"effectsVolume", Presence::Required, json::store_into(settings.effectsVolume)},
      {"effectsVolumeLast", Presence::Optional, json::store_into(settings.effectsVolumeLast)},
      {"systemCursor", Presence::Required, json::store_into(settings.systemCursor)},
      {"cameraDistance", Presence::Required, json::store_into(settings.cameraDistance)},
      {"showFps", Presence::Required, json::store_into(settings.showFps)},
      {"fpsLimit", Presence::Required, json::store_into(settings.fpsLimit)},
      {"graphicsPreset", Presence::Required, json::store_into(settings.graphicsPreset)},
      {"textureFilter", Presence::Required, json::store_into(settings.textureFilter)},
      {"antiAlias", Presence::Required, json::store_into(settings.antiAlias)},
      {"characterDetail", Presence::Required, json::store_into(settings.characterDetail)},
      {"renderer", Presence::Required, json::store_into(settings.renderer)},
  }};
  // On failure the partly filled `settings` is dropped and the reader's error is passed on
  // unchanged, so the caller sees the reader's own message.
  if (auto read = json::read_record(reader, GAME_SETTINGS_STRUCT_NAME, fields); !read) {
    return std::unexpected(std::move(read.error()));
  }
  // Reached only when every Required key was read; an Optional key that was absent still holds its
  // value from DEFAULT_GAME_SETTINGS.
  return settings;
}

}  // namespace dunmarra
