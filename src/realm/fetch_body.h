#pragma once
// One GET of a realm document, streamed so that our own refusals happen as early as possible: a
// status outside 200–299 is refused from the response head before any body byte, and the size
// limit is checked against the announced length and against the bytes as they arrive.
//
// Our own refusals come back as their own cases, never as an HttpFailure: the callers report them
// as what they are, not as network failures.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "net/http_client.h"

namespace dunmarra {

// The largest body of any realm document (the shop catalog, news.json, promo.json, the release
// notes, the website's status answer), by announced length and by bytes received. A server's
// answer must never decide how much memory the launcher takes: every one of these documents is
// a few kilobytes, and a body is held whole while it is read.
inline constexpr std::size_t REALM_DOCUMENT_LIMIT = 1'048'576;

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

// The whole body of a 2xx response, at most `max_bytes`.
std::expected<FetchedBody, FetchFailure> fetch_body(const HttpClient& client, const HttpRequest& request,
                                                    std::size_t max_bytes = REALM_DOCUMENT_LIMIT);

// The error of a size refusal of the document called `name` ("store catalog", "news.json", …):
// Other "{name}: {n} bytes is over the limit" with the announced length, Other "{name}: more than
// {max_bytes} bytes" for a body that grew past the limit; nullopt for any other failure.
std::optional<Error> size_refusal_error(const FetchFailure& failure, std::string_view name,
                                        std::size_t max_bytes = REALM_DOCUMENT_LIMIT);

}  // namespace dunmarra
