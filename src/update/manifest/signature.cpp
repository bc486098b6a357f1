/*
 * Parses minisign public keys and signatures from base64 text lines and checks them with OpenSSL's
 * Ed25519. Each line is strictly decoded to an exact length, then split into a 2-byte algorithm
 * id, an 8-byte key id and the key or signature bytes. verify hashes the data with Blake2b512 and
 * passes the digest to verify_prehashed. verify_prehashed checks the key id, the algorithm, the
 * Ed25519 signature over the digest, and the global signature over the signature bytes plus the
 * trusted comment.
 */
#include "update/manifest/signature.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <openssl/evp.h>

#include "update/manifest/signature_base64.h"

namespace dunmarra::minisign {
namespace {

// Algorithm id, key id and Ed25519 key: 42 bytes, which is 56 base64 characters.
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + 8 + 32;
// Algorithm id, key id and Ed25519 signature: 74 bytes.
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;
// The global signature line holds the 64 signature bytes alone, with no id in front.
constexpr std::size_t GLOBAL_SIGNATURE_BYTES = 64;
constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";

// Splits at LF, dropping the CR that ends a line, so files written on Windows read the same.
std::vector<std::string_view> split_lines(std::string_view text) {
  // Text without LF gives one line, and a trailing LF gives a final empty one: "a\r\nb\n" yields
  // "a", "b" and "".
  std::vector<std::string_view> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::vector<std::uint8_t>> decode_exact(std::string_view text, std::size_t size) {
  auto bytes = decode_base64_strict(text);
  // A wrong length is refused like bad base64, so callers can read fixed offsets afterwards.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> take(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::array<std::uint8_t, N> out{};
  // Requires offset + N within bytes; every caller passes a decode_exact result whose size covers
  // it.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

bool algorithm_is(const std::vector<std::uint8_t>& bytes, char first, char second) {
  // Reads the first two bytes; callers only pass buffers of 42 bytes or more.
  return bytes[0] == static_cast<std::uint8_t>(first) && bytes[1] == static_cast<std::uint8_t>(second);
}

// Deleters let unique_ptr free the OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Ed25519 signs the message whole, so no digest type is given to EVP_DigestVerifyInit. Any OpenSSL
// failure reads as "not verified".
bool ed25519_verifies(const PublicKey& key, std::span<const std::uint8_t, 64> signature, std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.ed25519.data(), key.ed25519.size()));
  MdContext context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace

std::expected<PublicKey, Failure> parse_public_key(std::string_view key_line) {
  const auto bytes = decode_exact(key_line, PUBLIC_KEY_BYTES);
  if (!bytes) return std::unexpected(INVALID_ENCODING);
  // Both known ids are accepted; the signature's own id, not the key's, decides how it is checked.
  if (!algorithm_is(*bytes, 'E', 'd') && !algorithm_is(*bytes, 'E', 'D')) return std::unexpected(UNSUPPORTED_ALGORITHM);
  // Key id at bytes 2 to 9, Ed25519 key at bytes 10 to 41.
  return PublicKey{.key_id = take<8>(*bytes, 2), .ed25519 = take<32>(*bytes, 10)};
}

std::expected<PublicKey, Failure> parse_public_key_file(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  // The key sits on the second line, so a one-line file is refused.
  if (lines.size() < 2) return std::unexpected(INVALID_ENCODING);
  return parse_public_key(lines[1]);
}

std::expected<PublicKey, Failure> parse_public_key_file_base64(std::string_view base64_text) {
  const auto file = decode_base64_strict(base64_text);
  if (!file) return std::unexpected(INVALID_ENCODING);
  // The base64 wraps the entire key file, comment line included, which is then read as text.
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

std::expected<Signature, Failure> parse_signature(std::string_view text) {
  // Line 1, the untrusted comment, is not examined: nothing in it is signed.
  const auto lines = split_lines(text);
  if (lines.size() < 2) return std::unexpected(INVALID_ENCODING);

  const auto signature_bytes = decode_exact(lines[1], SIGNATURE_BYTES);
  if (!signature_bytes) return std::unexpected(INVALID_ENCODING);
  Signature signature;
  // "Ed" is parsed as well, so verify can report LEGACY_ALGORITHM rather than an encoding error.
  if (algorithm_is(*signature_bytes, 'E', 'D')) {
    signature.algorithm = SignatureAlgorithm::Prehashed;
  } else if (algorithm_is(*signature_bytes, 'E', 'd')) {
    signature.algorithm = SignatureAlgorithm::Legacy;
  } else {
    return std::unexpected(UNSUPPORTED_ALGORITHM);
  }
  signature.key_id = take<8>(*signature_bytes, 2);
  signature.signature = take<64>(*signature_bytes, 10);

  // The comment is kept exactly as the bytes after the prefix, with the CR already dropped.
  if (lines.size() < 3 || !lines[2].starts_with(TRUSTED_COMMENT_PREFIX)) return std::unexpected(INVALID_ENCODING);
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_COMMENT_PREFIX.size()));

  if (lines.size() < 4) return std::unexpected(INVALID_ENCODING);
  const auto global_bytes = decode_exact(lines[3], GLOBAL_SIGNATURE_BYTES);
  if (!global_bytes) return std::unexpected(INVALID_ENCODING);
  signature.global_signature = take<64>(*global_bytes, 0);
  return signature;
}

// Defined here because the header only forward-declares evp_md_ctx_st.
void Blake2b512::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Blake2b512::Blake2b512() : context_(EVP_MD_CTX_new()) {
  // On a null context or a failed init, later updates are skipped and finish returns nullopt.
  failed_ = !context_ || EVP_DigestInit_ex(context_.get(), EVP_blake2b512(), nullptr) != 1;
}

Blake2b512::~Blake2b512() = default;

void Blake2b512::update(std::span<const std::uint8_t> bytes) {
  // Once failed, input is ignored, so one failure surfaces at finish.
  if (!failed_ && !bytes.empty()) failed_ = EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1;
}

void Blake2b512::update(std::span<const char> bytes) {
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::array<std::uint8_t, 64>> Blake2b512::finish() {
  std::array<std::uint8_t, 64> digest{};
  unsigned int length = 0;
  // BLAKE2b-512 must report exactly 64 bytes.
  if (failed_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::expected<void, Failure> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  // The cheap id and algorithm checks come first, so a mismatch costs no hash of the data.
  if (signature.key_id != key.key_id) return std::unexpected(OTHER_KEY);
  if (signature.algorithm != SignatureAlgorithm::Prehashed) return std::unexpected(LEGACY_ALGORITHM);
  Blake2b512 hash;
  hash.update(data);
  const auto digest = hash.finish();
  if (!digest) return std::unexpected(VERIFICATION_FAILED);
  return verify_prehashed(key, signature, *digest);
}

std::expected<void, Failure> verify_prehashed(const PublicKey& key, const Signature& signature,
                                              std::span<const std::uint8_t, 64> blake2b512_digest) {
  if (signature.key_id != key.key_id) return std::unexpected(OTHER_KEY);
  if (signature.algorithm != SignatureAlgorithm::Prehashed) return std::unexpected(LEGACY_ALGORITHM);
  if (!ed25519_verifies(key, signature.signature, blake2b512_digest)) return std::unexpected(VERIFICATION_FAILED);

  // The global signature binds the trusted comment to this very signature.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verifies(key, signature.global_signature, global_message)) return std::unexpected(VERIFICATION_FAILED);
  return {};
}

std::expected<void, Failure> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  // The characters are passed on as raw bytes, with no change of encoding.
  return verify(key, signature, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace dunmarra::minisign
