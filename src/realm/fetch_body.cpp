/*
 * Streams one GET and stops it as early as a refusal is known: a status outside 200–299 at the
 * head, a body over max_bytes by its announced length or by the bytes already held. The callbacks
 * record their own refusal before returning false, and that record wins over the client's answer.
 * size_refusal_error then turns the two size refusals into the errors callers report, leaving
 * every other failure to them.
 */
#include "realm/fetch_body.h"

#include <fmt/format.h>

namespace dunmarra {

std::expected<FetchedBody, FetchFailure> fetch_body(const HttpClient& client, const HttpRequest& request,
                                                    std::size_t max_bytes) {
  std::string body;
  // Set by the callbacks when they end the transfer themselves; checked before the client's answer,
  // which then only says "cancelled".
  std::optional<FetchFailure> refusal;
  const HttpStreamCallbacks callbacks{
      .on_head =
          [&](const HttpResponseHead& head) {
            if (head.status < 200 || head.status > 299) {
              // A head without an address reports the address that was requested.
              refusal = RefusedStatus{head.status, head.url.empty() ? request.url : head.url};
              return false;
            }
            // A length equal to max_bytes passes; one byte more is refused before any body byte
            // arrives.
            if (head.content_length && *head.content_length > max_bytes) {
              refusal = AnnouncedTooLarge{*head.content_length};
              return false;
            }
            // Room for the announced body at once; the check above keeps it within the limit.
            if (head.content_length) body.reserve(static_cast<std::size_t>(*head.content_length));
            return true;
          },
      .on_chunk =
          [&](std::span<const char> chunk) {
            // Written as a subtraction because body.size() never exceeds max_bytes, so it cannot
            // wrap. With max 1048576, 1048000 held and a 600-byte chunk: 600 > 576, refused.
            if (chunk.size() > max_bytes - body.size()) {
              refusal = ReceivedTooLarge{};
              return false;
            }
            body.append(chunk.data(), chunk.size());
            return true;
          },
  };
  auto head = client.stream(request, callbacks);
  if (refusal) return std::unexpected(std::move(*refusal));
  if (!head) return std::unexpected(FetchFailure(std::move(head.error())));
  return FetchedBody{.head = std::move(*head), .body = std::move(body)};
}

// The announced case reports the server's length; the received case can only report the limit.
std::optional<Error> size_refusal_error(const FetchFailure& failure, std::string_view name, std::size_t max_bytes) {
  if (const auto* announced = std::get_if<AnnouncedTooLarge>(&failure)) {
    return Error::Other{fmt::format("{}: {} bytes is over the limit", name, announced->length)};
  }
  if (std::holds_alternative<ReceivedTooLarge>(failure)) {
    return Error::Other{fmt::format("{}: more than {} bytes", name, max_bytes)};
  }
  return std::nullopt;
}

}  // namespace dunmarra
