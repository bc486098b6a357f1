#pragma once
// Removal of the files a new release no longer has: every path of the manifest's removed list, then
// every path the old index recorded, unless the manifest still lists it.
//
// A candidate is skipped without a word when the manifest lists it (ASCII letter case ignored), it
// is one of the player's files (Option.ini, Server.ini), it is not a safe relative path, nothing is
// there (a link is not followed), it lies below a folder that is a link, or it is a real folder. A link is removed, never what it names.
// After each removal the emptied parent folders are deleted, up to and never including the game
// folder. Log lines (target dunmarra_launcher::sync):
//   INFO removed {full path}
//   WARN could not remove {full path}: {error}

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "platform/io_error.h"
#include "update/sync/index.h"
#include "update/manifest/manifest.h"

namespace dunmarra {

// Removes one file or link (not a folder); the system's error when it cannot.
using FileRemover = std::function<std::expected<void, IoError>(const std::filesystem::path&)>;
std::expected<void, IoError> unlink_file(const std::filesystem::path& path);

// Returns the number of files removed.
std::uint64_t remove_stale_files(const std::filesystem::path& game_dir, const Manifest& manifest,
                                 const Index& old_index, const FileRemover& remove_file = unlink_file);

}  // namespace dunmarra
