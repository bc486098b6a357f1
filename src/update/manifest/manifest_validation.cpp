#include "update/manifest/manifest_validation.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <bit>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/app_state.h"
#include "support/text.h"
#include "update/manifest/manifest_paths.h"

namespace dunmarra {
namespace {

std::unexpected<Error> bad_manifest(std::string why) { return std::unexpected(Error(Error::BadManifest{std::move(why)})); }

bool is_lower_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The first file seen under each key, as indices into the manifest's list: one flat table with
// linear probing, allocated once, instead of a node per file.
class FirstSeen {
 public:
  static constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

  // Room for `count` keys at most half full, so a probe always ends at an empty slot.
  explicit FirstSeen(std::size_t count) : slots_(std::bit_ceil(std::max<std::size_t>(2 * count, 16)), NONE) {}

  // The slot of the earlier file `same` accepts, or else the empty slot where this key belongs;
  // the caller writes its index there to record it.
  template <typename Same>
  std::size_t& slot(std::size_t hash, Same same) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = spread(hash) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == NONE || same(slots_[at])) return slots_[at];
    }
  }

 private:
  // Mixes the high bits into the low ones the mask keeps.
  static std::size_t spread(std::size_t hash) {
    hash ^= hash >> 32;
    hash *= 0x9E37'79B9'7F4A'7C15u;
    return hash ^ (hash >> 29);
  }

  std::vector<std::size_t> slots_;
};

std::uint64_t version_piece(std::string_view piece) {
  std::uint64_t value = 0;
  if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) return 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  return error == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

}  // namespace

std::expected<void, Error> validate_manifest(const Manifest& manifest) {
  if (trim_unicode_white_space(manifest.version).empty()) return bad_manifest("no version");
  if (!is_valid_host(manifest.server.host)) return bad_manifest("bad server host " + debug_quote(manifest.server.host));
  if (manifest.files.empty()) return bad_manifest("no files");

  const std::vector<ManifestFile>& files = manifest.files;
  FirstSeen first_with_path(files.size());
  FirstSeen first_with_sha256(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ManifestFile& file = files[i];
    if (!is_safe_relative_path(file.path)) return bad_manifest("unsafe path " + debug_quote(file.path));
    if (!is_lower_hex_sha256(file.sha256)) return bad_manifest(fmt::format("bad sha256 for {}", file.path));
    std::size_t& same_path = first_with_path.slot(
        case_blind_hash(file.path), [&](std::size_t seen) { return case_blind_equal(files[seen].path, file.path); });
    if (same_path != FirstSeen::NONE) return bad_manifest(fmt::format("duplicate path {}", file.path));
    same_path = i;
    // One object per sha256: two sizes for it mean one of the files can never be downloaded.
    std::size_t& same_sha256 = first_with_sha256.slot(
        std::hash<std::string_view>{}(file.sha256), [&](std::size_t seen) { return files[seen].sha256 == file.sha256; });
    if (same_sha256 == FirstSeen::NONE) {
      same_sha256 = i;
    } else if (files[same_sha256].size != file.size) {
      return bad_manifest(fmt::format("conflicting size for {}", file.path));
    }
  }

  if (manifest.minLauncher && parse_version(LAUNCHER_VERSION) < parse_version(*manifest.minLauncher)) {
    return std::unexpected(Error::LauncherTooOld{*manifest.minLauncher});
  }
  return {};
}

bool is_valid_host(std::string_view host) {
  return !host.empty() && host.size() <= 31 && std::ranges::all_of(host, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
         });
}

Version parse_version(std::string_view text) {
  // A manifest's text is valid UTF-8 (the reader insists); other bytes are left untrimmed.
  std::string_view rest = is_valid_utf8(text) ? trim_unicode_white_space(text) : text;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  rest = rest.substr(0, rest.find_first_of("-+"));

  Version version{};
  std::size_t index = 0;
  while (index < version.size()) {
    const std::size_t dot = rest.find('.');
    version[index++] = version_piece(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return version;
}

}  // namespace dunmarra
