#pragma once
// The sync run's look at the game folder: every managed file checked against the manifest, up to
// CHECK_CONCURRENCY at a time on worker threads, to learn which are current and which must be
// downloaded.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "update/sync/file_check.h"
#include "update/sync/index.h"
#include "update/manifest/manifest.h"
#include "update/sync/progress.h"

namespace dunmarra {

inline constexpr std::size_t CHECK_CONCURRENCY = 8;

using ManifestFileRef = std::reference_wrapper<const ManifestFile>;

// The check of one file (check_local_file's signature); a seam for tests.
using FileCheck = std::function<std::expected<LocalFileState, Error>(
    const std::filesystem::path& path, const ManifestFile& file, const std::optional<Entry>& cached, bool repair)>;

struct CheckedFiles {
  std::map<std::string, Entry> current;  // manifest path → the entry to record
  std::vector<ManifestFileRef> to_download;  // in the order their checks finished
};

// Checks `managed` (in manifest order; a new check starts whenever fewer than `concurrency` run)
// against the files below `game_dir`, the cached entry being the old index's entry of exactly the
// same path text. Each finished check adds 1 to filesDone and the file's size to bytesDone; a
// check that throws counts nothing and fails as Other "check task failed: {what}". A failed check
// does not stop the others: every file is checked, then the first failure in finishing order is
// the result. The workers have all ended when this returns.
std::expected<CheckedFiles, Error> check_game_files(const std::filesystem::path& game_dir,
                                                    const std::vector<ManifestFileRef>& managed, const Index& old_index,
                                                    bool repair, ProgressState& progress,
                                                    const FileCheck& check = check_local_file,
                                                    std::size_t concurrency = CHECK_CONCURRENCY);

}  // namespace dunmarra
