#pragma once
// The installation index, state/index.json: what the game folder held when a sync last verified it.
// A cache and a record, never the source of truth: a missing or damaged file reads as empty, which
// makes the next sync hash every file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/io_error.h"

namespace dunmarra {

struct Entry {
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC; 0 for earlier times

  bool operator==(const Entry&) const = default;
};

struct Index {
  std::string version;  // "" while an installation is incomplete
  std::string channel;
  std::string platform;
  std::string server_host;
  std::map<std::string, Entry> files;  // manifest paths in ascending byte order

  bool operator==(const Index&) const = default;
};

std::filesystem::path index_path(const std::filesystem::path& data_dir);

// Parses index.json's text; the reader's message when it is not a valid index.
std::expected<Index, std::string> parse_index(std::string_view text);

// The compact JSON text write_index stores.
std::string serialize_index(const Index& index);

// Never fails: a missing, unreadable or invalid file gives the empty Index. Logs nothing.
Index read_index(const std::filesystem::path& path);

// Writes through index.json.tmp and a rename, creating the folder first.
std::expected<void, IoError> write_index(const Index& index, const std::filesystem::path& path);

// The installed game version: the index's version when it is not empty and it lists a file.
std::optional<std::string> installed_version(const Index& index);
std::optional<std::string> installed_version(const std::filesystem::path& data_dir);

}  // namespace dunmarra
