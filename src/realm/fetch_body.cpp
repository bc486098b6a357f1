#include "realm/fetch_body.h"

#include <algorithm>

namespace dunmarra {
namespace {

constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{1} << 20;

}  // namespace

std::expected<FetchedBody, FetchFailure> fetch_body(const HttpClient& client, const HttpRequest& request,
                                                    std::optional<std::size_t> max_bytes) {
  std::string body;
  // Set by the callbacks when they end the transfer themselves; checked before the client's answer,
  // which then only says "cancelled".
  std::optional<FetchFailure> refusal;
  const HttpStreamCallbacks callbacks{
      .on_head =
          [&](const HttpResponseHead& head) {
            if (head.status < 200 || head.status > 299) {
              refusal = RefusedStatus{head.status, head.url.empty() ? request.url : head.url};
              return false;
            }
            if (max_bytes && head.content_length && *head.content_length > *max_bytes) {
              refusal = AnnouncedTooLarge{*head.content_length};
              return false;
            }
            // Room for the announced body at once, but never more than a realm document needs: an
            // announced length is only the server's word.
            if (head.content_length) {
              body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*head.content_length, RESERVE_LIMIT)));
            }
            return true;
          },
      .on_chunk =
          [&](std::span<const char> chunk) {
            if (max_bytes && chunk.size() > *max_bytes - body.size()) {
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

}  // namespace dunmarra
