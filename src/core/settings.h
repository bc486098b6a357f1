#pragma once
// The launcher's own three settings and launcher.json, the only run-time configuration.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/io_error.h"

namespace dunmarra {

struct AppState;

struct Settings {
  std::string channel = "stable";
  std::string after_start = "minimize";
  std::string language;  // "" = follow the system's language

  bool operator==(const Settings&) const = default;
};

Settings default_settings();
bool is_known_channel(std::string_view channel);
bool is_known_after_start(std::string_view after_start);
bool is_known_language(std::string_view language);

// data_dir/launcher.json
std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// Parses launcher.json's text: an object (known keys at most once, string values, others skipped)
// or an array of at most three strings. Unreadable documents give the reader's message.
std::expected<Settings, std::string> parse_settings(std::string_view text);

// Reads launcher.json: the defaults when it is missing, unreadable or does not parse; then each
// refused value replaced by its default. Never fails, logs nothing, writes nothing.
Settings load_settings(const std::filesystem::path& path);

// The pretty two-space JSON text of launcher.json (no final line end).
std::string serialize_settings(const Settings& settings);

// Writes launcher.json through launcher.json.tmp and a rename, creating the folder first.
std::expected<void, IoError> save_settings(const Settings& settings, const std::filesystem::path& path);

// data_dir/test-channel.key exists and is a file (a folder of that name does not count).
bool test_channel_unlocked(const std::filesystem::path& data_dir);

// Copies taken under the settings lock; "stable", "minimize" and "" when the lock is broken.
std::string current_channel(AppState& state);
std::string current_after_start(AppState& state);
std::string current_language(AppState& state);

}  // namespace dunmarra
