#pragma once
// The signature check of a manifest: the manifest signer's key, the minisign signature filed under
// the manifest's SHA-256, and the trusted comment that binds the signature to one channel and
// platform (so a valid test-channel manifest cannot be served to stable players, nor one platform's
// files to another). The reasons are the texts the player sees inside `BadSignature`.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace dunmarra {

// Success, or the reason for refusing:
//   "the launcher's key is unusable: {verifier text}"       the key line does not read;
//   "the signature is unreadable: {verifier text}"          the signature text does not read;
//   "the signature does not match: {verifier text}"         another key, a legacy signature, or
//                                                           the data or trusted comment changed;
//   "the signature is for another channel or platform ({trusted comment, TABs as blanks})".
// `signature_text` is the signature file already decoded as UTF-8 (invalid bytes as U+FFFD).
std::expected<void, std::string> check_manifest_signature(std::string_view public_key_line, std::string_view signature_text,
                                                          std::string_view manifest_bytes, std::string_view channel);
// The same check for a manifest already run through BLAKE2b-512 as it arrived.
std::expected<void, std::string> check_manifest_signature(std::string_view public_key_line, std::string_view signature_text,
                                                          std::span<const std::uint8_t, 64> manifest_blake2b512,
                                                          std::string_view channel);

// Whether one of the TAB-separated fields of `comment` equals `field` exactly (case and blanks kept).
bool trusted_comment_has(std::string_view comment, std::string_view field);

}  // namespace dunmarra
