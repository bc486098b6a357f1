#include "realm/feed_fetch.h"

#include <nlohmann/json.hpp>

#include "core/http_error.h"
#include "realm/fetch_body.h"
#include "support/json_reader.h"

namespace dunmarra {

std::expected<std::string, Error> fetch_feed(const HttpClient& client, const std::string& url, std::string_view name,
                                             std::chrono::milliseconds timeout) {
  // no-cache and no query: the address stays the same and caches between us and the server
  // revalidate instead of answering an old copy.
  const HttpRequest request{.url = url, .headers = {{"cache-control", "no-cache"}}, .timeout = timeout};
  auto fetched = fetch_body(client, request);
  if (fetched) return std::move(fetched->body);
  if (auto* refused = std::get_if<RefusedStatus>(&fetched.error())) {
    return std::unexpected(Error(Error::Http{refused->status, std::move(refused->url)}));
  }
  // A feed is a few kilobytes; a larger one is refused as the catalog is, whatever the time limit
  // would still allow (a fast server sends hundreds of megabytes within it).
  if (auto too_large = size_refusal_error(fetched.error(), name)) return std::unexpected(std::move(*too_large));
  return std::unexpected(from_http_error(std::get<HttpFailure>(std::move(fetched.error()))));
}

std::expected<nlohmann::json, std::string> parse_feed_value(std::string_view body) {
  json::Reader reader(body, FEED_MAX_NESTING);
  auto value = reader.read_any();
  if (!value) return std::unexpected(std::move(value.error().message));
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error().message));
  return std::move(*value);
}

}  // namespace dunmarra
