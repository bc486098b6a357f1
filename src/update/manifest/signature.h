#pragma once
// A verifier of minisign signatures over Ed25519 (OpenSSL 3), written for what the launcher needs:
// a detached signature of some bytes, checked against one known public key, with the signer's
// trusted comment authenticated by the global signature.
//
// Only prehashed signatures (algorithm "ED": Ed25519 over the BLAKE2b-512 digest of the data) are
// accepted. Legacy "Ed" signatures sign the raw data; refusing them keeps one rule for every file size.
//
// Failures are the verifier's fixed texts below; callers wrap them in their own reason.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace dunmarra::minisign {

// The verifier's texts.
inline constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
inline constexpr std::string_view UNSUPPORTED_ALGORITHM = "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view OTHER_KEY = "The signature was created with a different key than the one provided";
inline constexpr std::string_view LEGACY_ALGORITHM = "Unexpected signature algorithm";
inline constexpr std::string_view VERIFICATION_FAILED = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> ed25519{};
};

enum class SignatureAlgorithm { Prehashed, Legacy };

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: ", as the file holds it
  std::array<std::uint8_t, 64> global_signature{};
};

// A failure: one of the texts above.
using Failure = std::string_view;

// The key line of a public key file: base64 of the algorithm id ("Ed", or "ED"), the key id and the
// Ed25519 key (42 bytes).
std::expected<PublicKey, Failure> parse_public_key(std::string_view key_line);

// A whole public key file: an untrusted comment line, then the key line (further lines ignored).
std::expected<PublicKey, Failure> parse_public_key_file(std::string_view file_text);

// The same file given as base64 of its text, as release keys are configured.
std::expected<PublicKey, Failure> parse_public_key_file_base64(std::string_view base64_text);

// A signature file: untrusted comment, signature line, "trusted comment: …", global signature;
// lines end with LF, a CR before it is dropped, further lines are ignored. `text` should already be
// valid UTF-8 (callers decode the body lossily), since the trusted comment is signed as text.
std::expected<Signature, Failure> parse_signature(std::string_view text);

// Checks, in this order: the key ids match, the signature is prehashed, the Ed25519 signature of
// the BLAKE2b-512 digest of `data`, and the global signature over the signature bytes followed by
// the trusted comment.
std::expected<void, Failure> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);
std::expected<void, Failure> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// BLAKE2b-512 fed in pieces, for data that is signed as it streams in. Move-only. Never throws: a
// context OpenSSL could not make or feed is failed, which ok() tells at once and finish() reports.
class Blake2b512 {
 public:
  Blake2b512();
  Blake2b512(Blake2b512&&) noexcept = default;
  Blake2b512& operator=(Blake2b512&&) noexcept = default;
  ~Blake2b512();

  bool ok() const { return !failed_; }
  void update(std::span<const std::uint8_t> bytes);
  void update(std::span<const char> bytes);
  // The digest, or nullopt when OpenSSL failed at any step. Finishes the context: call it once.
  std::optional<std::array<std::uint8_t, 64>> finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
  bool failed_ = false;
};

// The same checks for data the caller has already run through BLAKE2b-512 (a download hashed while
// it streamed to disk): `blake2b512_digest` stands for the data.
std::expected<void, Failure> verify_prehashed(const PublicKey& key, const Signature& signature,
                                              std::span<const std::uint8_t, 64> blake2b512_digest);

}  // namespace dunmarra::minisign
