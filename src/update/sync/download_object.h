#pragma once
// One distinct content of a sync run, from the download server to every game file that holds it.
//
// Obtaining: up to five calls of download_attempt, pausing 1, 2, 4 and 8 s before the second to
// fifth; only transient failures are tried again (Offline, Corrupt, Other, Http 408, 429 and
// 500 or above). After each failed attempt the bytes it counted are taken back out of bytesDone
// and one WARN line is written (target dunmarra_launcher::download):
//   download {sha256} attempt {n} failed: {error_debug}
//
// Placing, in the order of the object's file list: every file but the last gets a copy of the
// partial file, "{sha256}.{i}.copy", moved over its target; the last gets the partial file itself.
// Each placed file gets its executable bits when the manifest says exec (the game is started
// directly, so it must be runnable), an Entry under the lock of `entries`, and + 1 in filesDone.
//
// A stop request abandons the call at its next step: it returns Abandoned and reports nothing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http_client.h"
#include "support/poison_mutex.h"
#include "update/sync/download_attempt.h"
#include "update/sync/index.h"
#include "update/manifest/manifest.h"
#include "update/sync/progress.h"

namespace dunmarra {

inline constexpr std::uint32_t DOWNLOAD_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds RETRY_PAUSE_UNIT{500};

// One distinct content to download: its sha256, its size, and every manifest file that shares it
// (at least one), in the sync run's order. The files refer into the run's manifest.
struct PendingObject {
  std::string sha256;
  std::uint64_t size = 0;
  std::vector<std::reference_wrapper<const ManifestFile>> files;
};

// The entries of the files a run placed, manifest path → Entry. When the lock is broken the run
// discards the whole map (the placed files are hashed again next time).
using DownloadedEntries = PoisonMutex<std::map<std::string, Entry>>;

// Waits `duration` unless `stop` is requested first; false when stopped.
using Pause = std::function<bool(std::chrono::milliseconds duration, std::stop_token stop)>;
bool pause_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop);

struct DownloadOptions {
  AttemptOptions attempt;
  // The pause before attempt n (2 to 5) is unit × 2^(n−1).
  std::chrono::milliseconds retry_pause_unit = RETRY_PAUSE_UNIT;
  Pause pause = pause_unless_stopped;
};

// "{download_base}/objects/{first two hex digits}/{sha256}"
std::string object_url(std::string_view download_base, std::string_view sha256);

// "{sha256}.part" and "{sha256}.{index}.copy" in the download folder.
std::filesystem::path part_path(const std::filesystem::path& temp_dir, std::string_view sha256);
std::filesystem::path copy_path(const std::filesystem::path& temp_dir, std::string_view sha256, std::size_t index);

// Whether a failed attempt is worth another one.
bool is_retryable(const Error& error);

// The pause before attempt `attempt` (no pause before the first).
std::chrono::milliseconds retry_pause(std::uint32_t attempt, std::chrono::milliseconds unit = RETRY_PAUSE_UNIT);

// Obtains `object` into temp_dir/{sha256}.part and places it at every file of its list below
// `game_dir` (paths through safe_join). Failure: the first error that is not tried again, the
// fifth attempt's error, Io {err, the parent folder / copy / target} of a placement step, or
// Abandoned after a stop request. Files placed before a failure stay placed and recorded.
std::expected<void, DownloadFailure> download_object(const HttpClient& client, std::string_view download_base,
                                                     const std::filesystem::path& temp_dir,
                                                     const std::filesystem::path& game_dir, const PendingObject& object,
                                                     ProgressState& progress, DownloadedEntries& entries,
                                                     const DownloadOptions& options = {}, std::stop_token stop = {});

}  // namespace dunmarra
