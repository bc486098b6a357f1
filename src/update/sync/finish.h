#pragma once
// The last stage of a sync run, reached once every managed file is current: it brings the rest of
// the game folder in line with the manifest and commits the run.
//
// In this order: phase "finishing"; stale files removed (finish_removals.h); executable bits for
// the files the manifest marks exec; Server.ini written (its failure ends the run); Option.ini from
// its default when missing; the download folder deleted (failures ignored); the final index
// written (the commit point: its failure ends the run with Io {err, index path}); phase "done";
// INFO "sync done: version {0}, {1} downloaded, {2} removed" (target dunmarra_launcher::sync).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "core/error.h"
#include "update/sync/finish_removals.h"
#include "update/sync/index.h"
#include "update/manifest/manifest.h"
#include "update/sync/progress.h"
#include "update/sync/sync_result.h"

namespace dunmarra {

struct FinishInput {
  const Manifest& manifest;
  const Index& old_index;  // its paths are removal candidates
  // Every managed file, current or placed by the run: the final index's files.
  std::map<std::string, Entry> new_files;
  std::string channel;
  std::filesystem::path game_dir;
  std::filesystem::path data_dir;
  std::filesystem::path temp_dir;
  std::string website_base;  // the registration address Server.ini falls back to
  std::uint64_t downloaded = 0;
};

std::expected<UpdateResult, Error> finish_sync(FinishInput input, ProgressState& progress,
                                               const FileRemover& remove_file = unlink_file);

}  // namespace dunmarra
