/*
 * Reads, checks and writes launcher.json, and hands out locked copies of the current settings.
 * load_settings starts from the defaults and takes whatever parse_settings accepts. It then
 * replaces each value that its is_known_ check refuses. serialize_settings and save_settings write
 * the three values back through atomic_replace. Each current_ reader takes the settings lock for a
 * single copy and falls back to the default when the lock is broken.
 */
#include "core/settings.h"

#include <array>

#include "core/app_state.h"
#include "core/error.h"
#include "platform/files.h"
#include "support/json_reader.h"

namespace dunmarra {

Settings default_settings() { return Settings{}; }

bool is_known_channel(std::string_view channel) { return channel == "stable" || channel == "test"; }

bool is_known_after_start(std::string_view after_start) {
  return after_start == "keep" || after_start == "close" || after_start == "minimize";
}

bool is_known_language(std::string_view language) {
  // The empty language is valid, so the "" that load_settings falls back to always passes this
  // check.
  return language.empty() || language == "en" || language == "tr" || language == "nl" || language == "es";
}

std::filesystem::path settings_path(const std::filesystem::path& data_dir) { return data_dir / "launcher.json"; }

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto read = json::read_document<Settings>(text, [](json::Reader& reader) -> json::Read<Settings> {
    // Each field starts at its default, so a key that is absent from the document keeps that
    // default.
    Settings settings = default_settings();
    const std::array fields{
        json::Field{"channel", json::Presence::Defaulted, json::store_into(settings.channel)},
        json::Field{"after_start", json::Presence::Defaulted, json::store_into(settings.after_start)},
        json::Field{"language", json::Presence::Defaulted, json::store_into(settings.language)},
    };
    auto present = json::read_record(reader, "Settings", fields);
    if (!present) return std::unexpected(std::move(present.error()));
    return settings;
  });
  // Only the reader's message is kept. load_settings drops it and uses the defaults.
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

Settings load_settings(const std::filesystem::path& path) {
  Settings settings = default_settings();
  if (auto text = read_file(path)) {
    // A missing file or a failed parse keeps all the defaults without any log. A parsed document
    // replaces all three values together, still to be checked below.
    if (auto parsed = parse_settings(*text)) settings = std::move(*parsed);
  }
  // A value this version does not know is replaced in memory only; the file keeps it until the
  // player's next change saves all three.
  if (!is_known_channel(settings.channel)) settings.channel = "stable";
  if (!is_known_after_start(settings.after_start)) settings.after_start = "minimize";
  if (!is_known_language(settings.language)) settings.language = "";
  return settings;
}

std::string serialize_settings(const Settings& settings) {
  nlohmann::ordered_json document;
  document["channel"] = settings.channel;
  document["after_start"] = settings.after_start;
  document["language"] = settings.language;
  // Two-space indent, with keys in the order channel, after_start, language. Invalid UTF-8 becomes
  // U+FFFD instead of throwing.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, IoError> save_settings(const Settings& settings, const std::filesystem::path& path) {
  return atomic_replace(path, serialize_settings(settings));
}

bool test_channel_unlocked(const std::filesystem::path& data_dir) {
  return is_file(data_dir / "test-channel.key");
}

std::string current_channel(AppState& state) {
  auto guard = state.settings.lock();
  return guard.broken() ? std::string("stable") : guard->channel;
}

std::string current_after_start(AppState& state) {
  auto guard = state.settings.lock();
  return guard.broken() ? std::string("minimize") : guard->after_start;
}

std::string current_language(AppState& state) {
  auto guard = state.settings.lock();
  return guard.broken() ? std::string() : guard->language;
}

}  // namespace dunmarra
