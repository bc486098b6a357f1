#pragma once
// The signed manifest of one release channel: the game version, the lowest launcher that may install
// it, the realm's server, every file of the game folder and the paths older releases left behind.
//
// Read from JSON in object or array form through the strict reader, so a manifest that does not fit
// fails with the reader's exact message (which reaches the player inside `BadManifest`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_reader.h"

namespace dunmarra {

struct ServerInfo {
  std::string host;
  std::string name;                              // "" when absent
  std::optional<std::string> registerUrl;        // absent or null: none
  std::optional<std::uint32_t> clientVersion;    // absent or null: none

  bool operator==(const ServerInfo&) const = default;
};

struct ManifestFile {
  std::string path;    // relative to the game folder, '/'-separated
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits; also the name of the object on the server
  bool exec = false;   // kept for other platforms; the game needs no action on it

  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string version;
  std::optional<std::string> minLauncher;  // absent or null: none
  ServerInfo server;
  std::vector<ManifestFile> files;
  std::vector<std::string> removed;  // absent: empty

  bool operator==(const Manifest&) const = default;
};

// Record readers for use inside larger documents.
json::Read<ServerInfo> read_server_info(json::Reader& reader);
json::Read<ManifestFile> read_manifest_file(json::Reader& reader);
json::Read<Manifest> read_manifest(json::Reader& reader);

// A whole manifest document: one value, then only white space. No byte order mark is skipped.
json::Read<Manifest> parse_manifest(std::string_view text);

}  // namespace dunmarra
