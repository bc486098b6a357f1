#pragma once
// The launcher's release description, the JSON document at its release endpoint:
//
//   {"version": "0.3.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/dunmarra-launcher", "signature": "<base64>"}}}
//
// or the same "url" and "signature" at the top level. "signature" is the base64 of the minisign
// signature file's text. Nothing else in the document is used.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/launcher/updater_version.h"

namespace dunmarra {

struct Release {
  std::string version;  // as the description writes it
  SemanticVersion parsed_version;
  std::string url;
  std::string signature;  // base64 of the signature file's text
};

// Reads a release description. With a "platforms" object, the first of `target_keys` that it holds
// gives "url" and "signature"; without one, the top level does. Fails with a text naming what is
// missing or malformed.
std::expected<Release, std::string> parse_release(std::string_view document, std::span<const std::string> target_keys);

// Whether an address on the loopback interface may use plain http whatever the allowed schemes.
// Only a launcher built against a local test realm (its download base is http on the loopback
// interface) allows it: its releases never leave the machine.
enum class LoopbackHttp { Refused, Allowed };

// Checks that `url` is an absolute address (scheme "://" host …, no blank or control character)
// whose scheme, compared without case, is one of `allowed_schemes` (lower case), or, with
// LoopbackHttp::Allowed, "http" with the host 127.0.0.1, [::1] or localhost (no user part). The
// updater only ever talks TLS-verified https; tests widen the list to reach a plain-http loopback
// server.
std::expected<void, std::string> check_address(std::string_view url, std::span<const std::string> allowed_schemes,
                                               LoopbackHttp loopback_http = LoopbackHttp::Refused);

}  // namespace dunmarra
