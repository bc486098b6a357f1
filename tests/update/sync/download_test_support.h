#pragma once
// Shared pieces of the download tests: a made-up object, a client, and a readable outcome.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "net/http_client.h"
#include "support/text.h"
#include "update/sync/download_attempt.h"
#include "update/digest/file_check_hash.h"

namespace dunmarra::test {

inline std::string object_bytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

inline HttpClient download_client() {
  auto client = HttpClient::create({.user_agent = "Launcher-Test/1.0", .connect_timeout = std::chrono::seconds(2)});
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

inline std::string object_path(const std::string& sha256) {
  return fmt::format("/objects/{}/{}", sha256.substr(0, 2), sha256);
}

// "ok", "Abandoned", "Offline", "Corrupt", "Http 404", "Io", "Other: …"; an error that names the
// wrong object, URL or path says so, so one comparison checks the whole outcome.
inline std::string describe(const std::expected<void, DownloadFailure>& result, const std::string& sha256,
                            const std::string& url, const std::filesystem::path& path) {
  if (result) return "ok";
  if (std::holds_alternative<Abandoned>(result.error())) return "Abandoned";
  const Error& error = std::get<Error>(result.error());
  if (error.is<Error::Offline>()) return "Offline";
  if (const auto* corrupt = error.get_if<Error::Corrupt>()) {
    return corrupt->what == sha256 ? "Corrupt" : "Corrupt " + corrupt->what;
  }
  if (const auto* http = error.get_if<Error::Http>()) {
    return fmt::format("Http {}{}", http->status, http->url == url ? "" : " " + http->url);
  }
  if (const auto* io = error.get_if<Error::Io>()) return io->path == path_display(path) ? "Io" : "Io " + io->path;
  return error_debug(error);
}

}  // namespace dunmarra::test
