// Writes the page exactly as the launcher serves it, for the browser tests:
//
//   export_page <folder>
//
// Every embedded file goes through the shell's serving rules (decompressed as served) into
// <folder>/files/<key>, and the policy header that index.html is served with into <folder>/policy.txt.
// The browser tests' loopback server then sends those bytes and that header.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_context.h"
#include "app/frontend_assets.h"
#include "app/page_serving.h"

namespace fs = std::filesystem;

namespace {

bool write_file(const fs::path& path, const std::string& bytes) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: export_page <folder>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const dunmarra::FrontendAssets assets = dunmarra::embedded_frontend_assets();
  for (const dunmarra::AssetEntry& entry : assets.table.entries) {
    auto served = dunmarra::serve_page_file(assets, dunmarra::PAGE_CSP, entry.path);
    if (!served || served->served_key != entry.path ||
        !write_file(folder / "files" / std::string(entry.path.substr(1)), served->body)) {
      std::fprintf(stderr, "export_page: cannot export %s\n", std::string(entry.path).c_str());
      return 1;
    }
  }
  auto page = dunmarra::serve_page_file(assets, dunmarra::PAGE_CSP, "/");
  if (!page || !page->content_security_policy || !write_file(folder / "policy.txt", *page->content_security_policy)) {
    std::fprintf(stderr, "export_page: cannot export the policy header\n");
    return 1;
  }
  return 0;
}
