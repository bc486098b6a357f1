/*
 * Checks what the launcher's release endpoint sends before any of it is used. parse_release turns
 * the JSON text into a Release: it reads the version through parse_semantic_version, then takes
 * the download entry either per platform or from the top level. check_address separately checks a
 * download address's form and scheme, and lets loopback plain http through only when the caller
 * asks for it. Each failure comes back as a sentence naming the member or address at fault rather
 * than as an exception.
 */
#include "update/launcher/updater_release.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "support/text.h"
#include "support/web_url.h"

namespace dunmarra {
namespace {

// A version from the server is echoed into the log and the page's failure text: quoted no longer
// than this, whatever was sent.
constexpr std::size_t MAX_QUOTED_VERSION_CHARACTERS = 100;

// `where` is appended right after the key. At the top level it is empty and the text reads "has no
// \"url\""; under a platform it reads "has no \"url\" for platform \"linux-x86_64\"".
std::expected<std::string, std::string> string_member(const nlohmann::json& object, std::string_view key,
                                                      std::string_view where) {
  const auto found = object.find(key);
  if (found == object.end()) return std::unexpected(fmt::format("the release description has no \"{}\"{}", key, where));
  if (!found->is_string()) return std::unexpected(fmt::format("the release description's \"{}\"{} is not a string", key, where));
  return found->get<std::string>();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the authority part of an address (`rest`: what follows "://") names the loopback
// interface exactly: 127.0.0.1, [::1] or localhost, with an optional port. A user part is refused,
// so "127.0.0.1@elsewhere" never passes for loopback.
bool is_loopback_authority(std::string_view rest) {
  // The authority ends at the first path, query or fragment sign, so "localhost:8080/x" gives
  // "localhost:8080".
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  // A colon counts as a port separator only when no ']' follows it. In "[::1]" the last colon sits
  // inside the brackets, so the whole is kept; "[::1]:8080" splits into "[::1]" and "8080". An
  // empty port, as in "localhost:", passes the digit check.
  if (const std::size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    authority = authority.substr(0, colon);
  }
  return is_loopback_host(authority);
}

}  // namespace

std::expected<Release, std::string> parse_release(std::string_view document, std::span<const std::string> target_keys) {
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  const nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
  if (json.is_discarded()) return std::unexpected(std::string("the release description is not valid JSON"));
  if (!json.is_object()) return std::unexpected(std::string("the release description is not a JSON object"));

  Release release;
  auto version = string_member(json, "version", "");
  if (!version) return std::unexpected(std::move(version.error()));
  auto parsed = parse_semantic_version(*version);
  if (!parsed) {
    return std::unexpected(
        fmt::format("the release description's version {} is not a semantic version: {}",
                    debug_quote_clipped(*version, MAX_QUOTED_VERSION_CHARACTERS), parsed.error()));
  }
  release.version = std::move(*version);
  release.parsed_version = std::move(*parsed);

  // The download: per target under "platforms" when the description has that object.
  const nlohmann::json* download = &json;
  std::string where;
  if (const auto platforms = json.find("platforms"); platforms != json.end()) {
    if (!platforms->is_object()) return std::unexpected(std::string("the release description's \"platforms\" is not an object"));
    // The order of `target_keys` decides, not the order in the document: with keys
    // {"linux-x86_64", "linux"} and both present, "linux-x86_64" is used.
    const auto key = std::find_if(target_keys.begin(), target_keys.end(),
                                  [&](const std::string& candidate) { return platforms->contains(candidate); });
    if (key == target_keys.end()) {
      std::vector<std::string> quoted;
      for (const auto& candidate : target_keys) quoted.push_back(debug_quote(candidate));
      return std::unexpected(fmt::format("the release description has no platform {}", fmt::join(quoted, " or ")));
    }
    download = &platforms->at(*key);
    where = fmt::format(" for platform {}", debug_quote(*key));
    if (!download->is_object()) return std::unexpected(fmt::format("the release description's entry{} is not an object", where));
  }
  auto url = string_member(*download, "url", where);
  if (!url) return std::unexpected(std::move(url.error()));
  auto signature = string_member(*download, "signature", where);
  if (!signature) return std::unexpected(std::move(signature.error()));
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

std::expected<void, std::string> check_address(std::string_view url, std::span<const std::string> allowed_schemes,
                                               LoopbackHttp loopback_http) {
  // Every refusal quotes the whole address ahead of its reason.
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("invalid address {}: {}", debug_quote(url), why));
  };
  // Any byte up to 0x20, space included, or DEL refuses the address. Bytes above 0x7f pass because
  // the comparison is unsigned.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return refuse("it holds a blank or a control character");
  }
  const std::size_t separator = url.find("://");
  // No separator at all, or a leading "://", both count as having no scheme.
  if (separator == std::string_view::npos || separator == 0) return refuse("it has no scheme");
  std::string scheme;
  for (char c : url.substr(0, separator)) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (!scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!allowed) return refuse("its scheme is malformed");
    scheme += lower(c);
  }
  const std::string_view rest = url.substr(separator + 3);
  if (rest.empty() || rest.find_first_of("/?#") == 0) return refuse("it has no host");

  if (loopback_http == LoopbackHttp::Allowed && scheme == "http" && is_loopback_authority(rest)) return {};
  if (std::find(allowed_schemes.begin(), allowed_schemes.end(), scheme) == allowed_schemes.end()) {
    return std::unexpected(fmt::format("the address {} does not use {}: insecure transport is not allowed",
                                       debug_quote(url), fmt::join(allowed_schemes, " or ")));
  }
  return {};
}

}  // namespace dunmarra
