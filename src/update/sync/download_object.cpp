/*
 * Brings one object into its part file, then places it. obtain calls download_attempt up to
 * DOWNLOAD_ATTEMPTS times and pauses through options.pause before every attempt after the first.
 * After each failure it takes back that attempt's bytes, writes a warning and stops early on an
 * error that is not retryable. download_object hands the part file to place_object only after
 * obtain succeeds. A stop request during a pause or an attempt makes the result Abandoned.
 */
#include "update/sync/download_object.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "platform/log.h"
#include "update/sync/download_placement.h"

namespace dunmarra {

// The predicate is always false and nothing notifies the variable, so the wait ends only on
// timeout or on a stop request. The local mutex exists only because the wait needs a lock.
bool pause_unless_stopped(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, duration, [] { return false; });
  // A stop requested at the very end of the wait still counts as stopped.
  return !stop.stop_requested();
}

std::string object_url(std::string_view download_base, std::string_view sha256) {
  // Example: sha256 "ab12…" gives "{base}/objects/ab/ab12…".
  return fmt::format("{}/objects/{}/{}", download_base, sha256.substr(0, 2), sha256);
}

std::filesystem::path part_path(const std::filesystem::path& temp_dir, std::string_view sha256) {
  return temp_dir / fmt::format("{}.part", sha256);
}

std::filesystem::path copy_path(const std::filesystem::path& temp_dir, std::string_view sha256, std::size_t index) {
  // The index keeps apart the copies made for the different files of one object.
  return temp_dir / fmt::format("{}.{}.copy", sha256, index);
}

bool is_retryable(const Error& error) {
  if (const auto* http = error.get_if<Error::Http>()) {
    // Server errors, 408 and 429 may pass; any other status, such as 404, ends the object.
    return http->status >= 500 || http->status == 408 || http->status == 429;
  }
  // Every other kind of error, Io among them, is final.
  return error.is<Error::Offline>() || error.is<Error::Corrupt>() || error.is<Error::Other>();
}

std::chrono::milliseconds retry_pause(std::uint32_t attempt, std::chrono::milliseconds unit) {
  // Attempts 0 and 1 get no pause. With a 500 ms unit, attempts 2 to 5 wait 1000, 2000, 4000 and
  // 8000 ms.
  if (attempt < 2) return std::chrono::milliseconds{0};
  return unit * (std::int64_t{1} << (attempt - 1));
}

namespace {

// Up to DOWNLOAD_ATTEMPTS tries until the .part file holds the object.
std::expected<void, DownloadFailure> obtain(const HttpClient& client, std::string_view download_base,
                                            const std::filesystem::path& part, const PendingObject& object,
                                            ProgressState& progress, const DownloadOptions& options,
                                            std::stop_token stop) {
  const std::string url = object_url(download_base, object.sha256);
  // Each retryable error replaces this value; the initial Offline is returned only if the loop
  // body never runs.
  Error last_error = Error::Offline{};
  for (std::uint32_t attempt = 1; attempt <= DOWNLOAD_ATTEMPTS; ++attempt) {
    if (attempt >= 2 && !options.pause(retry_pause(attempt, options.retry_pause_unit), stop)) {
      return std::unexpected(Abandoned{});
    }
    // The counter starts at zero for each attempt, so take_back_bytes removes only this attempt's
    // bytes from the progress.
    std::uint64_t counter = 0;
    auto attempted =
        download_attempt(client, url, part, object.sha256, object.size, progress, counter, options.attempt, stop);
    if (attempted) return {};
    // Tested before take_back_bytes, so an abandoned attempt keeps its counted bytes and writes no
    // warning.
    if (stop.stop_requested() || std::holds_alternative<Abandoned>(attempted.error())) {
      return std::unexpected(Abandoned{});
    }
    Error error = std::get<Error>(std::move(attempted.error()));
    progress.take_back_bytes(counter);
    log::warn(log::target::DOWNLOAD,
              fmt::format("download {} attempt {} failed: {}", object.sha256, attempt, error_debug(error)));
    // The progress has already been corrected when a final error returns here.
    if (!is_retryable(error)) return std::unexpected(std::move(error));
    last_error = std::move(error);
  }
  return std::unexpected(std::move(last_error));
}

}  // namespace

std::expected<void, DownloadFailure> download_object(const HttpClient& client, std::string_view download_base,
                                                     const std::filesystem::path& temp_dir,
                                                     const std::filesystem::path& game_dir, const PendingObject& object,
                                                     ProgressState& progress, DownloadedEntries& entries,
                                                     const DownloadOptions& options, std::stop_token stop) {
  const std::filesystem::path part = part_path(temp_dir, object.sha256);
  if (auto obtained = obtain(client, download_base, part, object, progress, options, stop); !obtained) {
    return std::unexpected(std::move(obtained.error()));
  }
  // Placement reuses the part path derived from temp_dir and the sha256, so it finds the file
  // obtain filled.
  return place_object(temp_dir, game_dir, object, progress, entries, stop);
}

}  // namespace dunmarra
