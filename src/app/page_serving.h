#pragma once
// Serving a page file: the shell's app:// handler asks this for every request of the page.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/frontend_assets.h"

namespace dunmarra {

struct PageResponse {
  std::string served_key;                          // the table key finally served
  std::string body;                                // uncompressed
  std::string content_type;                        // by the served key's extension
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// The content type of a key by its extension (html, css, js, png, ttf, woff2, txt).
std::string_view page_content_type(std::string_view key);

// Serves `request_path` (the URL's path, e.g. "/", "/app.js", "/news"): a trailing and the leading
// slash dropped, "" meaning index.html; a missing key is tried with ".html" added, then followed by
// "/index.html", then index.html itself. An HTML page carries `csp` extended by the page scripts'
// hashes. Fails only when the found entry does not decompress (a broken build).
std::expected<PageResponse, std::string> serve_page_file(const FrontendAssets& assets, std::string_view csp,
                                                         std::string_view request_path);

}  // namespace dunmarra
