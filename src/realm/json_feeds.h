#pragma once
// get_promo and get_changelog: promo.json and {channel}/changelog.json handed to the page as the
// JSON values they hold, written again compactly with the members of every object in byte order of
// their keys. The core validates no field: the page reads what it needs.
//
// get_promo fails like the news (error_to_ipc's text and its ERROR line). get_changelog fails
// quietly, because a channel without release notes is normal: one INFO line
//   changelog for {channel} not available, the What's new slide is skipped: {error debug form}
// (target dunmarra_launcher::commands) and the error's English message as a plain text.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dispatch.h"
#include "core/error.h"
#include "net/http_client.h"
#include "realm/feed_fetch.h"

namespace dunmarra {

// GET {download_base}/promo.json as one JSON value.
std::expected<nlohmann::json, Error> fetch_promo(const HttpClient& client, std::string_view download_base,
                                                 std::chrono::milliseconds timeout = FEED_TIMEOUT);

// GET {download_base}/{channel}/changelog.json as one JSON value. A channel other than "stable" or
// "test" is refused before any request: launcher.json is the player's own file, and its channel
// must not steer the address anywhere else on the server.
std::expected<nlohmann::json, Error> fetch_changelog(const HttpClient& client, std::string_view download_base,
                                                     std::string_view channel,
                                                     std::chrono::milliseconds timeout = FEED_TIMEOUT);

CommandBody get_promo_body(std::chrono::milliseconds timeout = FEED_TIMEOUT);
CommandBody get_changelog_body(std::chrono::milliseconds timeout = FEED_TIMEOUT);

}  // namespace dunmarra
