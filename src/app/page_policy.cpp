/*
 * Builds the page's content security policy and, per HTML page, a copy with extra sources appended
 * to script-src only.
 */
#include "app/page_policy.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace dunmarra {
namespace {

// Splits at every separator and keeps empty parts; for example, "a; b" gives "a" and "b", and ""
// gives one empty part.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

}  // namespace

std::string page_csp(std::string_view website_base) {
  return fmt::format(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: {}; "
      "font-src 'self'; connect-src 'self' ipc:",
      website_base);
}

std::string page_policy_header(std::string_view csp, std::span<const std::string_view> script_sources) {
  std::string header;
  for (std::string_view directive : split(csp, "; ")) {
    if (!header.empty()) header += "; ";
    header += directive;
    // The directive's name is its text up to the first space; a directive without a space is
    // compared whole.
    if (directive.substr(0, directive.find(' ')) != "script-src") continue;
    const std::vector<std::string_view> present = split(directive, " ");
    std::vector<std::string_view> added;
    for (std::string_view source : script_sources) {
      // Skips sources the directive already lists or that were just added, so each appears once.
      if (std::find(present.begin(), present.end(), source) != present.end()) continue;
      if (std::find(added.begin(), added.end(), source) != added.end()) continue;
      added.push_back(source);
      header += ' ';
      header += source;
    }
  }
  return header;
}

}  // namespace dunmarra
