/*
 * Accepts a manifest only when the launcher's key and the signature both parse and the signature
 * verifies over the exact manifest bytes. The signature's trusted comment must also carry this
 * channel and this build's PLATFORM. Each failure returns a message naming the step that failed.
 */
#include "update/manifest_signature.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/app_state.h"
#include "update/signature.h"

namespace dunmarra {

std::expected<void, std::string> check_manifest_signature(std::string_view public_key_line, std::string_view signature_text,
                                                          std::string_view manifest_bytes, std::string_view channel) {
  const auto key = minisign::parse_public_key(public_key_line);
  if (!key) return std::unexpected(fmt::format("the launcher's key is unusable: {}", key.error()));

  const auto signature = minisign::parse_signature(signature_text);
  if (!signature) return std::unexpected(fmt::format("the signature is unreadable: {}", signature.error()));

  if (auto verified = minisign::verify(*key, *signature, manifest_bytes); !verified) {
    return std::unexpected(fmt::format("the signature does not match: {}", verified.error()));
  }

  const std::string& comment = signature->trusted_comment;
  // Fields must match whole: "channel:beta" does not match a comment field "channel:beta2".
  if (!trusted_comment_has(comment, fmt::format("channel:{}", channel)) ||
      !trusted_comment_has(comment, fmt::format("platform:{}", PLATFORM))) {
    // Tabs separate the comment's fields; they become spaces so the message shows on one line.
    std::string shown = comment;
    std::ranges::replace(shown, '\t', ' ');
    return std::unexpected(fmt::format("the signature is for another channel or platform ({})", shown));
  }
  return {};
}

// Splits the comment at each tab and compares every whole field with `field`. For "a\tb" and field
// "b", the first pass fails on "a", drops "a\t", then matches "b".
bool trusted_comment_has(std::string_view comment, std::string_view field) {
  while (true) {
    const std::size_t tab = comment.find('\t');
    // When no tab is left, substr(0, npos) is the last field in full.
    if (comment.substr(0, tab) == field) return true;
    if (tab == std::string_view::npos) return false;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace dunmarra
