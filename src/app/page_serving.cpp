/*
 * Maps a request path to a page file. The path is trimmed, looked up under fallback keys,
 * decompressed and typed by extension. An HTML page also gets a policy header carrying the global
 * script hashes plus that page's inline ones.
 */
#include "app/page_serving.h"

#include <vector>

#include "app/page_policy.h"

namespace dunmarra {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

const AssetEntry* find_with_fallbacks(const AssetTable& table, std::string_view path) {
  // For example, "news" tries /news, /news.html, /news/index.html and then /index.html, so unknown
  // paths serve the index.
  if (path.empty()) path = "index.html";
  const std::string candidates[] = {
      "/" + std::string(path),
      "/" + std::string(path) + ".html",
      "/" + std::string(path) + "/index.html",
      "/index.html",
  };
  // The first key the table holds wins, so an exact file beats the .html and folder forms.
  for (const std::string& key : candidates) {
    if (const AssetEntry* entry = table.find(key)) return entry;
  }
  return nullptr;
}

std::vector<std::string_view> script_sources_for(const FrontendAssets& assets, std::string_view key) {
  std::vector<std::string_view> sources(assets.script_hashes.begin(), assets.script_hashes.end());
  for (const PageInlineScripts& page : assets.inline_scripts) {
    if (page.page == key) sources.insert(sources.end(), page.hashes.begin(), page.hashes.end());
  }
  return sources;
}

}  // namespace

std::string_view page_content_type(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type TYPES[] = {
      {".html", "text/html"}, {".css", "text/css"},   {".js", "text/javascript"}, {".png", "image/png"},
      {".ttf", "font/ttf"},   {".woff2", "font/woff2"}, {".txt", "text/plain"},
  };
  for (const Type& type : TYPES) {
    // The first matching suffix wins; any other key is served as octet-stream.
    if (ends_with(key, type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

std::expected<PageResponse, std::string> serve_page_file(const FrontendAssets& assets, std::string_view csp,
                                                         std::string_view request_path) {
  std::string_view path = request_path;
  if (ends_with(path, "/")) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);

  const AssetEntry* entry = find_with_fallbacks(assets.table, path);
  // Reached only when the table lacks /index.html, since that key is the last candidate.
  if (entry == nullptr) return std::unexpected(std::string("the page files hold no /index.html"));
  auto body = decompress_asset(*entry);
  if (!body) return std::unexpected(body.error());

  PageResponse response{std::string(entry->path), std::move(*body), std::string(page_content_type(entry->path)),
                        std::nullopt};
  // Tested on the served key, not the request, so a fallback to an HTML file still gets the
  // policy.
  if (ends_with(entry->path, ".html")) {
    const std::vector<std::string_view> sources = script_sources_for(assets, entry->path);
    response.content_security_policy = page_policy_header(csp, sources);
  }
  return response;
}

}  // namespace dunmarra
