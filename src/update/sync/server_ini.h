#pragma once
// Server.ini, the game's server list file: where the client finds the realm's login server, the
// client version it must report and the account registration page. The launcher owns the file and
// writes it whole from the manifest's server record; whatever was in it before is replaced.
//
// The text is UTF-8 without a byte order mark, nine lines, each ended by CR LF:
//   [Server] / Count=1 / IP0={host} / (empty) / [Version] / Files={client version} / (empty) /
//   [Join] / Registration site={address}

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "update/manifest/manifest.h"

namespace dunmarra {

inline constexpr std::string_view SERVER_INI_NAME = "Server.ini";
// The client version the game expects when the manifest names none.
inline constexpr std::uint32_t DEFAULT_CLIENT_VERSION = 1299;

// The registration address to write: the manifest's own when it starts with exactly "https://"
// and holds no line break (anything else could add lines to the file), else `website_base`.
std::string_view registration_address(const ServerInfo& server, std::string_view website_base);

// The whole file text for `server`. The host is written as given: callers pass a host that passed
// is_valid_host.
std::string server_ini_text(const ServerInfo& server, std::string_view website_base);

// Writes game_dir/Server.ini through Server.ini.tmp, flushed to the disk, and a rename over the old
// file, creating the game folder first (replace_file of platform/files.h). Failure: Io with the
// game folder (not created), the .tmp path (not made, written or flushed) or the Server.ini path
// (rename refused); Server.ini is then unchanged and no .tmp file stays. Logs nothing.
std::expected<void, Error> write_server_ini(const std::filesystem::path& game_dir, const ServerInfo& server,
                                            std::string_view website_base);

}  // namespace dunmarra
