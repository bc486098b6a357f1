#include "update/manifest/fetch_manifest.h"

#include <functional>
#include <span>

#include <fmt/format.h>

#include "core/http_error.h"
#include "platform/log.h"
#include "support/text.h"
#include "update/digest/file_check_hash.h"
#include "update/manifest/manifest_signature.h"
#include "update/manifest/manifest_validation.h"
#include "update/manifest/signature.h"

namespace dunmarra {
namespace {

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::unexpected<Error> http_status(std::uint16_t status, std::string url) {
  return std::unexpected(Error(Error::Http{status, std::move(url)}));
}

// The whole response, or nullopt as the error when its body passed `max_bytes`: collected through
// the stream so that an endless body is cut off instead of filling the memory. `observe` sees
// each piece of the body as it is kept. A status outside 200 to 299 is decided when the head
// arrives: the response comes back with that head and no body, and no body byte is waited for, so
// a slow, broken or oversized error body cannot turn a refusal into a time-out or a size error.
std::expected<HttpResponse, std::optional<HttpFailure>> fetch_capped(
    const HttpClient& client, const HttpRequest& request, std::size_t max_bytes, std::stop_token stop,
    const std::function<void(std::span<const char>)>& observe = {}) {
  std::string body;
  bool too_large = false;
  std::optional<HttpResponseHead> refused;
  const HttpStreamCallbacks collect{
      .on_head =
          [&](const HttpResponseHead& head) {
            if (!is_success(head.status)) {
              refused = head;
              return false;
            }
            // Room for the announced length at once: growing by doubling would copy a large
            // manifest several times and touch twice the memory.
            if (head.content_length && *head.content_length <= max_bytes) {
              body.reserve(static_cast<std::size_t>(*head.content_length));
            }
            return true;
          },
      .on_chunk =
          [&](std::span<const char> chunk) {
            too_large = chunk.size() > max_bytes - body.size();
            if (too_large) return false;
            body.append(chunk.data(), chunk.size());
            if (observe) observe(chunk);
            return true;
          },
  };
  auto head = client.stream(request, collect, stop);
  if (refused) return HttpResponse{.head = std::move(*refused), .body = {}};
  if (too_large) return std::unexpected(std::nullopt);
  if (!head) return std::unexpected(std::move(head.error()));
  return HttpResponse{.head = std::move(*head), .body = std::move(body)};
}

// The error of a failed request. A request abandoned by the caller (check_updates past its
// deadline) ends silently: nobody waits for its result, so its cancellation is no network fault.
std::unexpected<Error> failed_fetch(std::optional<HttpFailure> failure, Error too_large, const std::stop_token& stop) {
  if (!failure) return std::unexpected(std::move(too_large));
  if (stop.stop_requested() && failure->kind == HttpFailureKind::Cancelled) {
    return std::unexpected(Error(Error::Offline{}));
  }
  return std::unexpected(from_http_error(std::move(*failure)));
}

}  // namespace

std::uint64_t system_unix_seconds() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string manifest_url(std::string_view download_base, std::string_view channel, std::uint64_t seconds) {
  return fmt::format("{}/{}/{}/manifest.json?t={}", download_base, channel, PLATFORM, seconds);
}

std::string manifest_url(std::string_view download_base, std::string_view channel) {
  return manifest_url(download_base, channel, system_unix_seconds());
}

std::string manifest_signature_url(std::string_view download_base, std::string_view channel, std::string_view sha256,
                                   std::uint64_t seconds) {
  return fmt::format("{}/{}/{}/manifest-sigs/{}.sig?t={}", download_base, channel, PLATFORM, sha256, seconds);
}

std::expected<Manifest, Error> fetch_manifest(const HttpClient& client, const AppConfig& config, std::string_view channel,
                                              const ManifestFetchOptions& options, std::stop_token stop) {
  // The manifest, byte for byte as served: its digest, signature check and JSON all use these bytes.
  const std::string url = manifest_url(config.download_base, channel, options.clock());
  // Both digests are taken while the manifest arrives, between the network's pieces, rather than
  // in two more passes over it afterwards.
  Sha256 sha256;
  minisign::Blake2b512 blake2b512;
  auto manifest_response = fetch_capped(
      client, {.url = url, .idle_timeout = options.manifest_idle_timeout}, options.max_manifest_bytes, stop,
      [&](std::span<const char> piece) {
        sha256.update(piece);
        blake2b512.update(piece);
      });
  if (!manifest_response) {
    return failed_fetch(std::move(manifest_response.error()),
                        Error::BadManifest{fmt::format("larger than {} bytes", options.max_manifest_bytes)}, stop);
  }
  if (!is_success(manifest_response->head.status)) return http_status(manifest_response->head.status, url);
  const std::string& bytes = manifest_response->body;
  const std::string sha = sha256.finish_hex();

  // Its signature, filed under that digest.
  const std::string signature_url = manifest_signature_url(config.download_base, channel, sha, options.clock());
  auto signature_response =
      fetch_capped(client, {.url = signature_url, .timeout = options.signature_timeout}, MAX_MANIFEST_SIGNATURE_BYTES, stop);
  if (!signature_response) {
    return failed_fetch(std::move(signature_response.error()),
                        Error::BadSignature{fmt::format("larger than {} bytes", MAX_MANIFEST_SIGNATURE_BYTES)}, stop);
  }
  if (signature_response->head.status == 404) {
    log::error(log::target::MANIFEST,
               fmt::format("manifest {}/{} sha256 {} is not signed (no manifest-sigs/{}.sig): update refused, nothing is "
                           "installed from it",
                           channel, PLATFORM, sha, sha));
    return std::unexpected(Error(Error::BadSignature{"it is not signed"}));
  }
  if (!is_success(signature_response->head.status)) return http_status(signature_response->head.status, signature_url);

  // Verify before the JSON is even looked at: unsigned bytes never reach the parser.
  const std::string signature_text = lossy_utf8(signature_response->body);
  const auto digest = blake2b512.finish();
  auto verdict = digest ? check_manifest_signature(config.manifest_public_key, signature_text, *digest, channel)
                        : check_manifest_signature(config.manifest_public_key, signature_text, bytes, channel);
  if (!verdict) {
    log::error(log::target::MANIFEST,
               fmt::format("manifest {}/{} sha256 {}: signature check failed ({}): update refused, nothing is installed "
                           "from it",
                           channel, PLATFORM, sha, verdict.error()));
    return std::unexpected(Error(Error::BadSignature{std::move(verdict.error())}));
  }
  log::info(log::target::MANIFEST, fmt::format("manifest {}/{} sha256 {}: signature verified", channel, PLATFORM, sha));

  auto manifest = parse_manifest(bytes);
  if (!manifest) return std::unexpected(Error(Error::BadManifest{"not valid JSON: " + manifest.error().message}));
  if (auto valid = validate_manifest(*manifest); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*manifest);
}

}  // namespace dunmarra
