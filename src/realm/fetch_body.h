#pragma once
// One GET of a realm document, streamed so that our own refusals happen as early as possible: a
// status outside 200–299 is refused from the response head before any body byte, and a size limit
// is checked against the announced length and against the bytes as they arrive.
//
// Our own refusals come back as their own cases, never as an HttpFailure: the callers report them
// as what they are, not as network failures.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "net/http_client.h"

namespace dunmarra {

struct FetchedBody {
  HttpResponseHead head;
  std::string body;
};

// The server answered a status outside 200–299; `url` is the address that answered.
struct RefusedStatus {
  std::uint16_t status = 0;
  std::string url;
};
// The announced length is above the limit.
struct AnnouncedTooLarge {
  std::uint64_t length = 0;
};
// More bytes than the limit arrived.
struct ReceivedTooLarge {};

using FetchFailure = std::variant<HttpFailure, RefusedStatus, AnnouncedTooLarge, ReceivedTooLarge>;

// The whole body of a 2xx response, at most `max_bytes` when given.
std::expected<FetchedBody, FetchFailure> fetch_body(const HttpClient& client, const HttpRequest& request,
                                                    std::optional<std::size_t> max_bytes = std::nullopt);

}  // namespace dunmarra
