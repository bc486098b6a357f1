/*
 * Checks a manifest's minisign signature for the launcher. Both overloads hand check_signature a
 * verifier callback: one over the raw manifest bytes, one over a BLAKE2b-512 digest already
 * computed. check_signature parses the key, then the signature, then runs the verifier, and only
 * then looks for this channel and the build's PLATFORM in the trusted comment. Each failure
 * carries the stage that refused. trusted_comment_has matches whole TAB-separated fields.
 */
#include "update/manifest/manifest_signature.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/app_state.h"
#include "update/manifest/signature.h"

namespace dunmarra {

namespace {

// The key, the signature and its trusted comment checked in order; `verify` checks the signature
// against the manifest in the form the caller holds it.
template <typename Verify>
std::expected<void, std::string> check_signature(std::string_view public_key_line, std::string_view signature_text,
                                                 std::string_view channel, Verify verify) {
  const auto key = minisign::parse_public_key(public_key_line);
  if (!key) return std::unexpected(fmt::format("the launcher's key is unusable: {}", key.error()));

  const auto signature = minisign::parse_signature(signature_text);
  if (!signature) return std::unexpected(fmt::format("the signature is unreadable: {}", signature.error()));

  // Running the verifier first means the trusted comment has already passed the global signature
  // check when its fields are matched below.
  if (auto verified = verify(*key, *signature); !verified) {
    return std::unexpected(fmt::format("the signature does not match: {}", verified.error()));
  }

  const std::string& comment = signature->trusted_comment;
  // Fields must match whole. With channel "stable", a comment holding only "channel:stable-test"
  // fails, because that piece is not equal to "channel:stable".
  if (!trusted_comment_has(comment, fmt::format("channel:{}", channel)) ||
      !trusted_comment_has(comment, fmt::format("platform:{}", PLATFORM))) {
    // The TAB-to-blank change is made on a copy, for the message the player sees.
    std::string shown = comment;
    std::ranges::replace(shown, '\t', ' ');
    return std::unexpected(fmt::format("the signature is for another channel or platform ({})", shown));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_manifest_signature(std::string_view public_key_line, std::string_view signature_text,
                                                          std::string_view manifest_bytes, std::string_view channel) {
  return check_signature(public_key_line, signature_text, channel,
                         [&](const minisign::PublicKey& key, const minisign::Signature& signature) {
                           // The verifier hashes these bytes with BLAKE2b-512 itself before
                           // checking.
                           return minisign::verify(key, signature, manifest_bytes);
                         });
}

std::expected<void, std::string> check_manifest_signature(std::string_view public_key_line, std::string_view signature_text,
                                                          std::span<const std::uint8_t, 64> manifest_blake2b512,
                                                          std::string_view channel) {
  return check_signature(public_key_line, signature_text, channel,
                         [&](const minisign::PublicKey& key, const minisign::Signature& signature) {
                           // The 64-byte digest stands in for the manifest, so its bytes need not
                           // be kept.
                           return minisign::verify_prehashed(key, signature, manifest_blake2b512);
                         });
}

bool trusted_comment_has(std::string_view comment, std::string_view field) {
  // Walks one field at a time. For "a\tb" and field "b", the piece "a" misses, the prefix up to
  // the TAB is dropped, and then "b" matches. An empty field matches an empty comment.
  while (true) {
    const std::size_t tab = comment.find('\t');
    if (comment.substr(0, tab) == field) return true;
    // No TAB left means the piece just compared was the last field.
    if (tab == std::string_view::npos) return false;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace dunmarra
