/*
 * Fetches a channel's manifest, then the signature filed under the SHA-256 of those exact bytes,
 * verifies it, and only then parses and validates the JSON. Each URL carries a ?t= seconds query
 * from options.clock(), which is read once per request. Transport failures go through
 * from_http_error, and other non-2xx statuses become Error::Http with the failing URL. A missing
 * or failing signature becomes BadSignature, and a parse error becomes BadManifest.
 */
#include "update/fetch_manifest.h"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/http_error.h"
#include "platform/log.h"
#include "support/text.h"
#include "update/manifest_signature.h"
#include "update/manifest_validation.h"

namespace dunmarra {
namespace {

// SHA-256 always yields 32 bytes, so the fixed array and the 64 reserved characters fit; each byte
// becomes two lower-case digits, 0x0a giving "0a".
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  hex.reserve(64);
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Only 2xx counts: a 304 or any other 3xx status that reaches here is reported as Error::Http.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

std::unexpected<Error> http_status(std::uint16_t status, std::string url) {
  return std::unexpected(Error(Error::Http{status, std::move(url)}));
}

}  // namespace

// Clamped to 0 when the system clock reads before the epoch, since the count is signed.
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

// The hex digest is the file name, so different manifest bytes look up a different .sig.
std::string manifest_signature_url(std::string_view download_base, std::string_view channel, std::string_view sha256,
                                   std::uint64_t seconds) {
  return fmt::format("{}/{}/{}/manifest-sigs/{}.sig?t={}", download_base, channel, PLATFORM, sha256, seconds);
}

std::expected<Manifest, Error> fetch_manifest(const HttpClient& client, const AppConfig& config, std::string_view channel,
                                              const ManifestFetchOptions& options, std::stop_token stop) {
  // The manifest, byte for byte as served: its digest, signature check and JSON all use these bytes.
  const std::string url = manifest_url(config.download_base, channel, options.clock());
  // The manifest request is limited by idle_timeout; the signature request below is limited by a
  // total timeout.
  auto manifest_response = client.fetch({.url = url, .idle_timeout = options.manifest_idle_timeout}, stop);
  if (!manifest_response) return std::unexpected(from_http_error(std::move(manifest_response.error())));
  if (!is_success(manifest_response->head.status)) return http_status(manifest_response->head.status, url);
  const std::string& bytes = manifest_response->body;
  const std::string sha = sha256_hex(bytes);

  // Its signature, filed under that digest.
  const std::string signature_url = manifest_signature_url(config.download_base, channel, sha, options.clock());
  auto signature_response = client.fetch({.url = signature_url, .timeout = options.signature_timeout}, stop);
  if (!signature_response) return std::unexpected(from_http_error(std::move(signature_response.error())));
  // A 404 means no signature exists for these bytes, and it is reported as BadSignature rather
  // than as an HTTP error.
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
  if (auto verdict = check_manifest_signature(config.manifest_public_key, signature_text, bytes, channel); !verdict) {
    log::error(log::target::MANIFEST,
               fmt::format("manifest {}/{} sha256 {}: signature check failed ({}): update refused, nothing is installed "
                           "from it",
                           channel, PLATFORM, sha, verdict.error()));
    return std::unexpected(Error(Error::BadSignature{std::move(verdict.error())}));
  }
  log::info(log::target::MANIFEST, fmt::format("manifest {}/{} sha256 {}: signature verified", channel, PLATFORM, sha));

  // Reached only with verified bytes; the parser's message is kept after a prefix.
  auto manifest = parse_manifest(bytes);
  if (!manifest) return std::unexpected(Error(Error::BadManifest{"not valid JSON: " + manifest.error().message}));
  // Validation's own Error is returned unchanged.
  if (auto valid = validate_manifest(*manifest); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*manifest);
}

}  // namespace dunmarra
