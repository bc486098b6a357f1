// Build tool: embeds the page's files and the window icon group into the launcher.
//
//   embed_assets <page folder> <icon folder> <output .cpp>
//
// The page folder is the page as served (the build lays it out from ui/ first). Every file under it is compressed with brotli (quality 11, also the files that do not
// shrink) and keyed by its path with one leading slash; a perfect hash over the keys is searched
// from a fixed seed, so the same files always give the same output. The five page scripts' policy
// hashes ('sha256-' and the base64 SHA-256 of the uncompressed bytes) are computed here. The icon
// group is <icon folder>/<n>x<n>/apps/dunmarra-launcher.png for the six sizes, stored as they are.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include "app/asset_hash.h"

namespace fs = std::filesystem;
using dunmarra::asset_hashes;
using dunmarra::asset_slot;
using dunmarra::AssetHashes;
using dunmarra::Displacement;

namespace {

// The policy's script order.
constexpr const char* PAGE_SCRIPTS[] = {"/i18n.js", "/app.js", "/i18n/tr.js", "/i18n/es.js", "/i18n/nl.js"};
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 256};
constexpr std::uint64_t SEARCH_SEED = 0x44756e6d61727261ULL;  // "Dunmarra"

struct File {
  std::string key;
  std::string bytes;
  std::string compressed;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "embed_assets: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("brotli failed");
  }
  out.resize(size);
  return out;
}

std::string policy_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr)) fail("sha256 failed");
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

struct PerfectHash {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of;  // per file
};

// One attempt under `key`: place the fullest buckets first, each at the first displacement whose
// slots are all free and distinct.
std::optional<PerfectHash> try_key(const std::vector<File>& files, std::uint64_t key) {
  const std::size_t n = files.size();
  const std::size_t buckets = dunmarra::bucket_count_for(n);
  std::vector<AssetHashes> hashes;
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(asset_hashes(files[i].key, key));
    members[hashes.back().bucket % buckets].push_back(i);
  }
  std::vector<std::size_t> order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) order[b] = b;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  PerfectHash result{key, std::vector<Displacement>(buckets), std::vector<std::size_t>(n)};
  std::vector<bool> taken(n, false);
  for (std::size_t b : order) {
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::size_t> slots;
        bool fits = true;
        for (std::size_t i : members[b]) {
          const std::size_t slot = asset_slot(hashes[i], {d1, d2}, n);
          if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < members[b].size(); ++k) {
          taken[slots[k]] = true;
          result.slot_of[members[b][k]] = slots[k];
        }
        result.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return result;
}

PerfectHash search(const std::vector<File>& files) {
  std::uint64_t state = SEARCH_SEED;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    state += 0x9e3779b97f4a7c15ULL;
    if (auto found = try_key(files, dunmarra::mix64(state))) return *found;
  }
  fail("no perfect hash found");
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
  out << "alignas(16) const std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: embed_assets <page folder> <icon folder> <output .cpp>");
  const fs::path ui = argv[1];
  const fs::path icons = argv[2];
  const fs::path output = argv[3];

  std::vector<File> files;
  for (const auto& item : fs::recursive_directory_iterator(ui)) {
    if (!item.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(item.path(), ui).generic_string();
    files.push_back({key, read_file(item.path()), {}});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  if (files.empty()) fail("no page files under " + ui.string());
  for (File& file : files) file.compressed = brotli(file.bytes);

  std::vector<std::string> script_hashes;
  for (const char* script : PAGE_SCRIPTS) {
    auto found = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.key == script; });
    if (found == files.end()) fail(std::string("the page script ") + script + " is missing");
    script_hashes.push_back(policy_hash(found->bytes));
  }

  const PerfectHash hash = search(files);
  std::vector<std::size_t> file_in_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) file_in_slot[hash.slot_of[i]] = i;

  std::ostringstream out;
  out << "// Generated by tools/embed_assets from the served page and packaging/icons; do not edit.\n"
         "#include <cstdint>\n\n#include \"app/frontend_assets.h\"\n\nnamespace dunmarra {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) write_bytes(out, "file_" + std::to_string(i), files[i].compressed);
  out << "\nconst AssetEntry ENTRIES[] = {\n";
  for (std::size_t i : file_in_slot) {
    out << "  {" << quoted(files[i].key) << ", file_" << i << ", " << files[i].bytes.size() << "},\n";
  }
  out << "};\n\nconst Displacement DISPLACEMENTS[] = {";
  for (const Displacement& d : hash.displacements) out << "{" << d.d1 << ", " << d.d2 << "}, ";
  out << "};\n\nconst PageInlineScripts INLINE_SCRIPTS[] = {{\"/index.html\", {}}};\n\n";

  std::vector<std::string> icon_names;
  for (int size : ICON_SIZES) {
    const std::string name = "icon_" + std::to_string(size);
    const fs::path png = icons / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "dunmarra-launcher.png";
    write_bytes(out, name, read_file(png));
    icon_names.push_back(name);
  }
  out << "\nconst IconGroupImage ICON_GROUP[] = {\n";
  for (std::size_t i = 0; i < icon_names.size(); ++i) out << "  {" << ICON_SIZES[i] << ", " << icon_names[i] << "},\n";
  out << "};\n\n}  // namespace\n\n";

  out << "const std::array<std::string_view, PAGE_SCRIPT_COUNT> PAGE_SCRIPT_HASHES = {\n";
  for (const std::string& h : script_hashes) out << "  " << quoted(h) << ",\n";
  out << "};\n\nFrontendAssets embedded_frontend_assets() {\n"
         "  return FrontendAssets{AssetTable{ENTRIES, "
      << hash.key << "ULL, DISPLACEMENTS}, PAGE_SCRIPT_HASHES, INLINE_SCRIPTS};\n}\n\n"
         "std::span<const IconGroupImage> embedded_icon_group() { return ICON_GROUP; }\n\n}  // namespace dunmarra\n";

  // Rewrite only when the text changed, so a rebuild without page changes recompiles nothing.
  const std::string text = out.str();
  std::error_code ignored;
  if (fs::exists(output, ignored) && read_file(output) == text) return 0;
  fs::create_directories(output.parent_path(), ignored);
  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file) fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, output);
  return 0;
}
