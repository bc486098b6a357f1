#pragma once
// The download server's feeds (news.json, promo.json, {channel}/changelog.json): plain GETs with
// "cache-control: no-cache", a whole-request time limit and the size limit of every realm
// document, and the errors their failures become.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "net/http_client.h"

namespace dunmarra {

// The whole-request limit of every feed request and of the shop catalog request.
inline constexpr std::chrono::milliseconds FEED_TIMEOUT{8'000};
// Arrays and objects of a feed (and of every other realm document) nest at most this deep: the
// compact writer recurses, so a deeper document is refused by the reader before it could exhaust
// the stack.
inline constexpr std::size_t FEED_MAX_NESTING = 127;

// The body of a 2xx answer to GET `url`, at most REALM_DOCUMENT_LIMIT bytes, or: the client's
// failure through from_http_error (which logs its warning); Http {status, the address that
// answered} for another status, without reading the body; the size refusals of the feed called
// `name` ("news.json: {n} bytes is over the limit", "news.json: more than 1048576 bytes"), as the
// shop catalog's, without reading further.
std::expected<std::string, Error> fetch_feed(const HttpClient& client, const std::string& url, std::string_view name,
                                             std::chrono::milliseconds timeout);

// One JSON value of any kind, nested at most FEED_MAX_NESTING deep, with only white space around
// it; the reader's message otherwise. A repeated key keeps its last value.
std::expected<nlohmann::json, std::string> parse_feed_value(std::string_view body);

}  // namespace dunmarra
