/*
 * Builds Server.ini's text from the manifest's server record and writes it in one replacement:
 * registration_address picks the registration value, server_ini_text fills the fixed template with
 * it, the host and the client version, and write_server_ini passes that text to replace_file as
 * one piece.
 */
#include "update/sync/server_ini.h"

#include <fmt/format.h>

#include "platform/files.h"

namespace dunmarra {
namespace {

constexpr std::string_view SAFE_SCHEME = "https://";

}  // namespace

std::string_view registration_address(const ServerInfo& server, std::string_view website_base) {
  if (!server.registerUrl) return website_base;
  std::string_view url = *server.registerUrl;
  if (!url.starts_with(SAFE_SCHEME)) return website_base;
  if (url.find_first_of("\r\n") != std::string_view::npos) return website_base;
  // The returned view points into server.registerUrl or website_base, so it stays valid only while
  // both live.
  return url;
}

std::string server_ini_text(const ServerInfo& server, std::string_view website_base) {
  return fmt::format(
      "[Server]\r\n"
      "Count=1\r\n"
      "IP0={}\r\n"
      "\r\n"
      "[Version]\r\n"
      "Files={}\r\n"
      "\r\n"
      "[Join]\r\n"
      "Registration site={}\r\n",
      server.host, server.clientVersion.value_or(DEFAULT_CLIENT_VERSION),
      registration_address(server, website_base));
}

std::expected<void, Error> write_server_ini(const std::filesystem::path& game_dir, const ServerInfo& server,
                                            std::string_view website_base) {
  const std::string text = server_ini_text(server, website_base);
  auto replaced = replace_file(game_dir / SERVER_INI_NAME, [&text](const WritePiece& write) { return write(text); });
  // The context is the path replace_file reports for its failure, not always Server.ini.
  if (!replaced) return std::unexpected(io_error_with_context(std::move(replaced.error().error), replaced.error().path));
  return {};
}

}  // namespace dunmarra
