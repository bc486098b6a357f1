#pragma once
// The page's content security policy and the header the shell sends with each HTML page.

#include <span>
#include <string>
#include <string_view>

namespace dunmarra {

// The six directives, "; "-joined. `website_base` (scheme and host) admits the shop's pictures.
// The bridge reaches the launcher through script messages, not an http origin, so connect-src
// ends with "ipc:".
std::string page_csp(std::string_view website_base);

// The Content-Security-Policy header of an HTML page: `csp` with the sources in `script_sources`
// (the scripts' 'sha256-…' hashes, then the page's inline-script hashes) added to script-src after
// its own sources, each once. Other directives are unchanged.
std::string page_policy_header(std::string_view csp, std::span<const std::string_view> script_sources);

}  // namespace dunmarra
