#pragma once
// The cheap game check of check_updates: the channel's published game version read from the first
// kilobyte of its manifest, when the manifest opens with its "version" key (as the publishing tool
// writes it). Only when it does not is the whole manifest fetched and verified as the sync does.
// The version read from the head is shown, never trusted: nothing is installed from it.
//
// Log line (target dunmarra_launcher::manifest):
//   INFO version not in the first bytes of the {channel} manifest; reading all of it

#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/error.h"
#include "net/http_client.h"
#include "update/manifest/fetch_manifest.h"

namespace dunmarra {

inline constexpr std::size_t MANIFEST_HEAD_BYTES = 1024;
inline constexpr std::size_t MAX_HEAD_VERSION_BYTES = 64;

// True when every byte is an ASCII letter, a digit, '.', '+', '_' or '-' (true for "").
bool is_version_text(std::string_view text);

// The version of a manifest head: after leading U+FEFF and Unicode white space, '{', the key
// "version", ':' and a quoted value of 1 to 64 version-text bytes (white space allowed between the
// tokens; no escapes). nullopt when the head does not open that way. Invalid UTF-8 reads as U+FFFD.
std::optional<std::string> version_from_manifest_head(std::string_view head);

// Asks for bytes 0 to 1023 of the channel's manifest (the whole request limited by
// options.signature_timeout), accepting any 2xx answer, and reads the version from what arrived
// once 1024 bytes or the end are in. Fails with from_http_error's Error, or Http {status, url} for
// another status. A head without a usable version falls back to fetch_manifest: its version or
// its error.
std::expected<std::string, Error> peek_manifest_version(const HttpClient& client, const AppConfig& config,
                                                        std::string_view channel, const ManifestFetchOptions& options = {},
                                                        std::stop_token stop = {});

}  // namespace dunmarra
