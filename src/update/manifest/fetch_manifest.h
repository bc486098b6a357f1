#pragma once
// The one way the launcher obtains a manifest: download a channel's manifest, download the minisign
// signature filed under the SHA-256 of its exact bytes, verify it with the built-in key and check
// that it was signed for this channel and platform, and only then read and validate the JSON.
// A manifest that fails any of this is refused whole; nothing in it is used.
//
// Log lines (target dunmarra_launcher::manifest):
//   ERROR manifest {channel}/win-x64 sha256 {sha} is not signed (no manifest-sigs/{sha}.sig): update refused, nothing is installed from it
//   ERROR manifest {channel}/win-x64 sha256 {sha}: signature check failed ({reason}): update refused, nothing is installed from it
//   INFO  manifest {channel}/win-x64 sha256 {sha}: signature verified

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/error.h"
#include "net/http_client.h"
#include "update/manifest/manifest.h"

namespace dunmarra {

// Whole seconds since 1970-01-01 UTC (0 before then), read anew for every address.
using UnixSecondsClock = std::function<std::uint64_t()>;
std::uint64_t system_unix_seconds();

// A minisign signature file is a few hundred bytes.
inline constexpr std::size_t MAX_MANIFEST_SIGNATURE_BYTES = 64 * 1024;

struct ManifestFetchOptions {
  // No byte of the manifest response for this long ends the request as Offline: a server that
  // accepts and then goes silent must not hold the sync (and its busy lock) forever.
  std::chrono::milliseconds manifest_idle_timeout{30'000};
  // The whole signature request, body included.
  std::chrono::milliseconds signature_timeout{20'000};
  // A manifest body longer than this is refused (BadManifest) as it arrives: a server that sends
  // without end must not fill the memory. Far above any real manifest.
  std::size_t max_manifest_bytes = std::size_t{64} << 20;
  UnixSecondsClock clock = system_unix_seconds;
};

// "{base}/{channel}/win-x64/manifest.json?t={seconds}": the query defeats caches between us and
// the server, so a newly published manifest is seen at once.
std::string manifest_url(std::string_view download_base, std::string_view channel, std::uint64_t seconds);
std::string manifest_url(std::string_view download_base, std::string_view channel);

// "{base}/{channel}/win-x64/manifest-sigs/{sha256}.sig?t={seconds}"
std::string manifest_signature_url(std::string_view download_base, std::string_view channel, std::string_view sha256,
                                   std::uint64_t seconds);

// A validated manifest signed by the holder of `config.manifest_public_key` for this channel, or:
// the manifest or signature request's failure (from_http_error: Offline, Http or Other); Http
// {status, url with its query} for a refused status; BadSignature "it is not signed" for a missing
// signature (404) and BadSignature {reason} for a refused one; BadManifest "larger than {n} bytes"
// for a manifest body past max_manifest_bytes and BadSignature "larger than {n} bytes" for a
// signature past MAX_MANIFEST_SIGNATURE_BYTES; BadManifest "not valid JSON: …" when the verified
// bytes are not a manifest; validate_manifest's error.
std::expected<Manifest, Error> fetch_manifest(const HttpClient& client, const AppConfig& config, std::string_view channel,
                                              const ManifestFetchOptions& options = {}, std::stop_token stop = {});

}  // namespace dunmarra
