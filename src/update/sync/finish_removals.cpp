#include "update/sync/finish_removals.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "platform/io_error.h"
#include "platform/log.h"
#include "support/text.h"
#include "update/manifest/manifest_paths.h"

namespace dunmarra {
namespace {

// Deletes the emptied folders above a removed file, stopping at the first that cannot go (not
// empty, in use) and never reaching the game folder.
void prune_empty_parents(const std::filesystem::path& game_dir, const std::filesystem::path& removed) {
  for (std::filesystem::path folder = removed.parent_path(); is_inside(game_dir, folder);
       folder = folder.parent_path()) {
    if (::rmdir(folder.c_str()) != 0) return;
  }
}

// Whether a folder between the game folder and `relative`'s last name is a link. Removing through
// one would delete a file of whatever folder the link names, outside the game folder.
bool passes_through_link(const std::filesystem::path& game_dir, const std::filesystem::path& relative) {
  std::filesystem::path folder = game_dir;
  for (const std::filesystem::path& name : relative.parent_path()) {
    folder /= name;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return true;
  }
  return false;
}

}  // namespace

std::expected<void, IoError> unlink_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(IoError::last());
  return {};
}

std::uint64_t remove_stale_files(const std::filesystem::path& game_dir, const Manifest& manifest,
                                 const Index& old_index, const FileRemover& remove_file) {
  // Names compared as Windows compares them (ASCII letter case ignored), without copying them.
  std::unordered_set<std::string_view, CaseBlindHash, CaseBlindEqual> listed;
  listed.reserve(manifest.files.size());
  for (const ManifestFile& file : manifest.files) listed.insert(file.path);

  std::vector<std::string_view> candidates;
  candidates.reserve(manifest.removed.size() + old_index.files.size());
  candidates.assign(manifest.removed.begin(), manifest.removed.end());
  for (const auto& [path, entry] : old_index.files) candidates.push_back(path);

  std::uint64_t removed = 0;
  for (std::string_view candidate : candidates) {
    if (listed.contains(candidate)) continue;
    if (is_protected_config(candidate)) continue;
    const auto relative = safe_join(candidate);
    if (!relative) continue;
    const std::filesystem::path full = game_dir / *relative;
    if (!is_inside(game_dir, full)) continue;
    if (passes_through_link(game_dir, *relative)) continue;
    struct stat status {};
    if (::lstat(full.c_str(), &status) != 0) continue;
    if (S_ISDIR(status.st_mode)) continue;

    if (auto gone = remove_file(full); !gone) {
      log::warn(log::target::SYNC, fmt::format("could not remove {}: {}", path_display(full), gone.error().display()));
      continue;
    }
    log::info(log::target::SYNC, fmt::format("removed {}", path_display(full)));
    prune_empty_parents(game_dir, full);
    ++removed;
  }
  return removed;
}

}  // namespace dunmarra
