#pragma once
// sync_game: one update or repair run of the game folder. It fetches and verifies the channel's
// signed manifest, checks every managed file (the index spares unchanged files the hashing outside
// repair mode), downloads each differing content once, places it at every path that shares it,
// and hands over to the finishing step, which removes stale files, writes Server.ini and commits
// the installation index. Meanwhile the page follows the run through "progress" events.
//
// Callers hold the busy lock for the whole run and have made sure the game does not run; the run
// itself takes no lock of AppState and does not look at the game. When the launcher ends
// (AppState::closing) the run stops at its next request or object and fails as a failed download
// does, with Other(DOWNLOADS_STOPPED_TEXT).
//
// What state/index.json holds: the old index until downloads begin; then a marker (the old entries
// with an empty version, so no installed version is reported while files are half replaced); after
// a failed download the partial index (the marker's entries updated with every file found current
// or placed); after success the final index. The download folder keeps its partial files after
// any failure so the next run resumes them; a successful run deletes it.
//
// Log lines (target dunmarra_launcher::sync):
//   INFO manifest {channel}/win-x64 version {version} ({n} files), repair={true|false}
//   WARN manifest lists a player file, ignored: {path}
//   INFO {files} files to download ({objects} objects, {bytes} bytes)
//   WARN could not save the partial index: {error}
// and the finishing step's (finish.h).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/error.h"
#include "net/http_client.h"
#include "update/sync/download_object.h"
#include "update/manifest/fetch_manifest.h"
#include "update/sync/finish_removals.h"
#include "update/sync/progress_ticker.h"
#include "update/sync/sync_checks.h"
#include "update/sync/sync_downloads.h"
#include "update/sync/sync_result.h"

namespace dunmarra {

// Added to the bytes to download for the free-space test.
inline constexpr std::uint64_t FREE_SPACE_MARGIN = 209'715'200;  // 200 MiB

enum class SyncMode {
  Normal,  // files whose index entry still matches are trusted without reading them
  Repair,  // every managed file is hashed
};

// The free bytes of the volume holding a folder (free_disk_space's signature).
using FreeSpaceQuery = std::function<std::expected<std::uint64_t, IoError>(const std::filesystem::path&)>;

// Everything time- or system-dependent in a run, so tests run it fast and fault it on purpose.
struct SyncOptions {
  ManifestFetchOptions manifest;
  DownloadOptions download;
  std::chrono::milliseconds progress_tick = PROGRESS_TICK;
  FreeSpaceQuery free_space = free_disk_space;
  FileCheck file_check = check_local_file;
  FileRemover remove_file = unlink_file;
};

// Runs on the caller's thread; the file checks and downloads run on worker threads of its own that
// have all ended when it returns. The "progress" ticker's last event has been sent by then too.
std::expected<UpdateResult, Error> sync_game(EventSink& events, const HttpClient& client, AppState& state,
                                             std::string_view channel, SyncMode mode, const SyncOptions& options = {});

}  // namespace dunmarra
