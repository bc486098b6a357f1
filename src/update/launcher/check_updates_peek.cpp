/*
 * Reads a channel's published game version cheaply by asking for only the first
 * MANIFEST_HEAD_BYTES of its manifest and matching a fixed opening against that head.
 * peek_manifest_version streams a ranged request and collects chunks until the head is full or the
 * body ends. It then hands the text to version_from_manifest_head, which walks it token by token
 * with take and skip_white_space; each of these consumes a prefix of one shared string_view. When
 * the head does not open with a usable version key, the whole manifest is fetched through
 * fetch_manifest and its version is returned instead.
 */
#include "update/launcher/check_updates_peek.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/http_error.h"
#include "platform/log.h"
#include "support/text.h"
#include "support/utf8.h"

namespace dunmarra {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view VERSION_KEY = "\"version\"";

// Consumes white space one decoded code point at a time. It stops at the first code point that is
// not white space, or at a sequence utf8::decode marks invalid, and leaves that for the next take
// to accept or reject.
void skip_white_space(std::string_view& text) {
  while (!text.empty()) {
    const utf8::Step step = utf8::decode(text, 0);
    if (!step.valid || !is_unicode_white_space(step.code_point)) return;
    text.remove_prefix(step.length);
  }
}

// Consumes `token` only when it is an exact prefix. On a mismatch `text` is left untouched, so
// callers can return nullopt straight away.
bool take(std::string_view& text, std::string_view token) {
  if (!text.starts_with(token)) return false;
  text.remove_prefix(token.size());
  return true;
}

}  // namespace

bool is_version_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '_' ||
           c == '-';
  });
}

std::optional<std::string> version_from_manifest_head(std::string_view head) {
  // The copy has invalid UTF-8 replaced, so a head cut inside a multi-byte character still
  // decodes. `rest` views this copy, which outlives every use of it below.
  const std::string text = lossy_utf8(head);
  std::string_view rest = text;
  // Drops any number of leading marks, not just one.
  while (take(rest, BYTE_ORDER_MARK)) {
  }
  skip_white_space(rest);
  if (!take(rest, "{")) return std::nullopt;
  skip_white_space(rest);
  if (!take(rest, VERSION_KEY)) return std::nullopt;
  skip_white_space(rest);
  if (!take(rest, ":")) return std::nullopt;
  skip_white_space(rest);
  if (!take(rest, "\"")) return std::nullopt;
  // Escapes are not handled: the value ends at the first quote. For example, `{ "version":
  // "1.4.2+b7", ...` yields 1.4.2+b7, while a value whose closing quote lies beyond the head
  // yields nullopt.
  const std::size_t end = rest.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view value = rest.substr(0, end);
  // An empty value, one over MAX_HEAD_VERSION_BYTES, or one with characters outside
  // is_version_text counts as not found, so the caller falls back to the full fetch.
  if (value.empty() || value.size() > MAX_HEAD_VERSION_BYTES || !is_version_text(value)) return std::nullopt;
  return std::string(value);
}

std::expected<std::string, Error> peek_manifest_version(const HttpClient& client, const AppConfig& config,
                                                        std::string_view channel, const ManifestFetchOptions& options,
                                                        std::stop_token stop) {
  const std::string url = manifest_url(config.download_base, channel, options.clock());
  std::string head;
  std::optional<std::uint16_t> refused_status;
  bool enough = false;
  HttpStreamCallbacks read_head{
      .on_head =
          [&](const HttpResponseHead& response) {
            // Any status outside 2xx is recorded and stops the transfer before a body byte is
            // kept. A 206 partial answer and a 200 carrying the whole body both pass.
            if (response.status < 200 || response.status > 299) refused_status = response.status;
            return !refused_status;
          },
      // Chunks are kept whole; the rest of the body is never read.
      .on_chunk =
          [&](std::span<const char> chunk) {
            head.append(chunk.data(), chunk.size());
            // Returning false once MANIFEST_HEAD_BYTES are held ends the stream. A server that
            // ignores Range may send a chunk that takes head past 1024 bytes; that chunk is kept
            // whole.
            enough = head.size() >= MANIFEST_HEAD_BYTES;
            return !enough;
          },
  };
  // Range bounds are inclusive, hence the minus one: bytes 0 to 1023 are exactly 1024 bytes.
  auto response = client.stream(
      {.url = url, .headers = {{"Range", fmt::format("bytes=0-{}", MANIFEST_HEAD_BYTES - 1)}}, .timeout = options.signature_timeout},
      read_head, stop);
  if (refused_status) return std::unexpected(Error(Error::Http{*refused_status, url}));
  // With `enough` set, a failed result from stream is ignored and the gathered head is used, since
  // the callback itself ended the transfer.
  if (!response && !enough) {
    // An abandoned check is dropped silently; its caller has already moved on.
    if (stop.stop_requested()) return std::unexpected(Error(Error::Offline{}));
    return std::unexpected(from_http_error(std::move(response.error())));
  }

  if (auto version = version_from_manifest_head(head)) return std::move(*version);
  log::info(log::target::MANIFEST,
            fmt::format("version not in the first bytes of the {} manifest; reading all of it", channel));
  // The fallback reads and verifies the whole manifest, so the version returned then carries
  // fetch_manifest's checks and its failures.
  auto manifest = fetch_manifest(client, config, channel, options, stop);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return std::move(manifest->version);
}

}  // namespace dunmarra
