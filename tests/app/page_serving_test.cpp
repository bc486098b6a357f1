// The serving rules of the app:// handler: fallbacks, content types and the policy header.

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "app/frontend_assets.h"
#include "app/page_policy.h"
#include "app/page_serving.h"

namespace dunmarra {
namespace {

constexpr std::string_view CSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
    "https://site.test; font-src 'self'; connect-src 'self' ipc:";

TEST(PagePolicy, PolicyTextForAWebsite) { EXPECT_EQ(page_csp("https://site.test"), CSP); }

TEST(PageServing, RequestsMapToTheKeyServedAndItsContentType) {
  struct Case {
    std::string_view request;
    std::string_view key;
    std::string_view content_type;
  };
  // Each case gives the key that is served and its content type. Anything that does not match a
  // key falls back to the page itself.
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},          // with ".html" added
      {"/news", "/index.html", "text/html"},           // not a file: the page itself
      {"/news/", "/index.html", "text/html"},
      {"/app.js", "/app.js", "text/javascript"},
      {"/app.js/", "/app.js", "text/javascript"},      // a trailing slash is dropped
      {"/i18n/tr.js", "/i18n/tr.js", "text/javascript"},
      {"/i18n", "/index.html", "text/html"},
      {"/styles.css", "/styles.css", "text/css"},
      {"/crest.png", "/crest.png", "image/png"},
      {"/fonts/Cinzel.ttf", "/fonts/Cinzel.ttf", "font/ttf"},
      {"/fonts/Inter.woff2", "/fonts/Inter.woff2", "font/woff2"},
      {"/fonts/OFL-Inter.txt", "/fonts/OFL-Inter.txt", "text/plain"},
      {"/fonts/../app.js", "/index.html", "text/html"},  // no path arithmetic: an unknown key
  };
  const FrontendAssets assets = embedded_frontend_assets();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.request));
    auto response = serve_page_file(assets, CSP, c.request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->served_key, c.key);
    EXPECT_EQ(response->content_type, c.content_type);
    // Only the page gets a policy header. Scripts, styles, images and fonts are sent without one.
    EXPECT_EQ(response->content_security_policy.has_value(), c.key == "/index.html");
    auto direct = decompress_asset(*assets.table.find(c.key));
    // The body is the decompressed asset for the served key, not something produced from the
    // request.
    EXPECT_EQ(response->body, *direct);
  }
}

TEST(PageServing, TheHtmlPolicyAddsTheFiveScriptHashesToScriptSrcOnly) {
  const FrontendAssets assets = embedded_frontend_assets();
  auto response = serve_page_file(assets, CSP, "/");
  ASSERT_TRUE(response);
  // The five hashes follow 'self' in script-src in table order. Every other directive is
  // unchanged.
  const std::string expected = std::string("default-src 'self'; script-src 'self' ") + std::string(PAGE_SCRIPT_HASHES[0]) +
                               " " + std::string(PAGE_SCRIPT_HASHES[1]) + " " + std::string(PAGE_SCRIPT_HASHES[2]) + " " +
                               std::string(PAGE_SCRIPT_HASHES[3]) + " " + std::string(PAGE_SCRIPT_HASHES[4]) +
                               "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://site.test; "
                               "font-src 'self'; connect-src 'self' ipc:";
  EXPECT_EQ(response->content_security_policy, expected);
}

TEST(PageServing, TheBuildsPolicyNamesItsWebsite) {
  // The build's site appears between img-src and font-src, so only the parts before and after it
  // are fixed.
  EXPECT_TRUE(PAGE_CSP.starts_with("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: http"));
  EXPECT_TRUE(PAGE_CSP.ends_with("; font-src 'self'; connect-src 'self' ipc:"));
}

TEST(PagePolicy, SourcesAlreadyPresentOrRepeatedAreNotAddedTwice) {
  // 'self' is already in script-src and 'sha256-a' appears twice. Each is added at most once, in
  // the order given.
  const std::string_view sources[] = {"'self'", "'sha256-a'", "'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(page_policy_header("default-src 'self'; script-src 'self'; style-src 'self'", sources),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; style-src 'self'");
}

}  // namespace
}  // namespace dunmarra
