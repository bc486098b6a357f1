// The embedded page files against the served page the build laid out (build/<config>/page): every
// entry, the perfect hash and the script hashes.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/frontend_assets.h"
#include "app/page_serving.h"
#include "build_settings.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
// The served page the build laid out next to the test binary, which is compared against the
// embedded copies.
const fs::path PAGE = fs::path(DUNMARRA_BINARY_DIR) / "page";

// Reads the whole file as bytes. A missing file reads as an empty string, which then fails the
// comparison.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Computes a script's CSP source: the SHA-256 digest, base64-encoded and wrapped as 'sha256-…'.
std::string policy_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // The 32-byte digest encodes to 44 characters plus the NUL terminator EVP_EncodeBlock writes, so
  // 64 bytes is enough. The resize keeps the 44.
  std::string base64(64, '\0');
  base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, length)));
  return "'sha256-" + base64 + "'";
}

// Compares the full key set both ways, so an extra file fails the test as surely as a missing one.
TEST(FrontendAssets, HoldsExactlyTheTwelvePageFiles) {
  const FrontendAssets assets = embedded_frontend_assets();
  std::set<std::string> keys;
  for (const AssetEntry& entry : assets.table.entries) keys.insert(std::string(entry.path));
  const std::set<std::string> expected{"/index.html",   "/styles.css",        "/i18n.js",          "/i18n/tr.js",
                                       "/i18n/nl.js",   "/i18n/es.js",        "/app.js",           "/crest.png",
                                       "/fonts/Cinzel.ttf", "/fonts/Inter.woff2", "/fonts/OFL-Cinzel.txt",
                                       "/fonts/OFL-Inter.txt"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(assets.table.displacements.size(), 3u);  // one pair per five keys
}

TEST(FrontendAssets, EveryEntryIsFoundByItsPathAndDecompressesToTheFileOnDisk) {
  const FrontendAssets assets = embedded_frontend_assets();
  for (const AssetEntry& entry : assets.table.entries) {
    SCOPED_TRACE(std::string(entry.path));
    // find must return the very entry in the table, not an equal copy.
    EXPECT_EQ(assets.table.find(entry.path), &entry);
    auto bytes = decompress_asset(entry);
    ASSERT_TRUE(bytes) << bytes.error();
    // Keys start with "/", which is dropped to join the key onto the page folder.
    EXPECT_EQ(*bytes, read_bytes(PAGE / std::string(entry.path.substr(1))));
  }
}

TEST(FrontendAssets, PathsThatAreNotKeysAreNotFound) {
  const AssetTable table = embedded_frontend_assets().table;
  // Refused lookups include a missing slash, other case, a trailing slash, folder names and a
  // language that is not shipped.
  for (std::string_view path : {"", "/", "index.html", "/INDEX.HTML", "/app.js/", "/news", "/fonts", "/i18n/de.js"}) {
    EXPECT_EQ(table.find(path), nullptr) << path;
  }
}

TEST(FrontendAssets, ScriptHashesMatchTheServedScriptsInPolicyOrder) {
  const FrontendAssets assets = embedded_frontend_assets();
  // The order of this list is the policy order of PAGE_SCRIPT_HASHES, so index i names the script
  // hashed at position i.
  const char* scripts[] = {"/i18n.js", "/app.js", "/i18n/tr.js", "/i18n/es.js", "/i18n/nl.js"};
  ASSERT_EQ(assets.script_hashes, PAGE_SCRIPT_HASHES);
  for (std::size_t i = 0; i < PAGE_SCRIPT_COUNT; ++i) {
    auto served = serve_page_file(assets, "script-src 'self'", scripts[i]);
    ASSERT_TRUE(served);
    // The hash covers the body as served, so it must match what the browser will check.
    EXPECT_EQ(PAGE_SCRIPT_HASHES[i], policy_hash(served->body)) << scripts[i];
    // 8 characters of "'sha256-", 44 of base64 and a closing quote make 53.
    EXPECT_EQ(PAGE_SCRIPT_HASHES[i].size(), 53u);
  }
}

TEST(FrontendAssets, ThePageNamesTheBuildsWebsiteAndKeepsNoPlaceholder) {
  const FrontendAssets assets = embedded_frontend_assets();
  const std::string site = build::WEBSITE_BASE;
  for (const AssetEntry& entry : assets.table.entries) {
    const std::string_view path = entry.path;
    // Only text files can hold the build placeholder. Images and fonts are skipped.
    if (!path.ends_with(".html") && !path.ends_with(".js") && !path.ends_with(".css")) continue;
    auto bytes = decompress_asset(entry);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->find("@WEBSITE_"), std::string::npos) << path;
  }
  const std::string script = *decompress_asset(*assets.table.find("/app.js"));
  EXPECT_NE(script.find("const SITE = '" + site + "';"), std::string::npos);
  const std::string page = *decompress_asset(*assets.table.find("/index.html"));
  // The page's three links are checked by their exact data-url values, each built from the site
  // base.
  for (const std::string& link : {"\"" + site + "\"", "\"" + site + "/register\"", "\"" + site + "/#rankings\""}) {
    EXPECT_NE(page.find("data-url=" + link), std::string::npos) << link;
  }
}

TEST(FrontendAssets, ACorruptStreamIsAnErrorNotAPage) {
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
  // Four invalid bytes with a claimed size of 10 fail with the path in the message.
  auto result = decompress_asset(AssetEntry{"/x.js", garbage, 10});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "/x.js does not decompress");
  const AssetEntry& real = embedded_frontend_assets().table.entries.front();
  // A real stream still fails when the size it claims is one byte off.
  EXPECT_FALSE(decompress_asset(AssetEntry{real.path, real.compressed, real.size + 1}));
}

}  // namespace
}  // namespace dunmarra
