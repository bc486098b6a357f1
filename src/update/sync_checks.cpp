/*
 * Checks every managed manifest file on disk in parallel and sorts the files into those already
 * current and those to download. Worker threads take indices from a shared atomic counter and run
 * check_one, which passes the file's cached Index entry to the caller's FileCheck. Each outcome is
 * appended under a mutex in the order it finishes. After all workers are joined the outcomes are
 * walked in that order: the first error met ends the walk, a state that tests true goes into
 * current, and one that tests false goes into to_download.
 */
#include "update/sync_checks.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "update/manifest_paths.h"

namespace dunmarra {
namespace {

using Outcome = std::expected<LocalFileState, Error>;

// One worker's result for the file at `index`, kept so the outcomes can be matched back to their
// files after the threads end.
struct Finished {
  std::size_t index;  // into `managed`
  Outcome outcome;
};

std::string exception_text(std::exception_ptr failure) {
  // Rethrowing the captured exception is the way to reach its what() text.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Any exception is turned into an Error here, because an exception that escaped a std::jthread's
// function would call std::terminate.
Outcome check_one(const std::filesystem::path& game_dir, const ManifestFile& file, const Index& old_index, bool repair,
                  ProgressState& progress, const FileCheck& check) {
  try {
    // Every manifest path passed safe_join when the manifest was validated.
    const auto relative = safe_join(file.path);
    // Manifest validation already ran safe_join on every path, so this is only a last guard. A
    // path it refuses becomes an error for this file.
    if (!relative) return std::unexpected(Error::Other{fmt::format("unsafe manifest path {}", file.path)});
    std::optional<Entry> cached;
    // The cached entry is copied out, so the check never holds a reference into old_index.
    if (auto found = old_index.files.find(file.path); found != old_index.files.end()) cached = found->second;
    Outcome outcome = check(game_dir / *relative, file, cached, repair);
    // Progress moves only after the check returns, for both current and outdated files and for
    // errors the check returns. A throw skips it.
    progress.add_files(1);
    progress.add_bytes(file.size);
    return outcome;
  } catch (...) {
    return std::unexpected(
        Error::Other{fmt::format("check task failed: {}", exception_text(std::current_exception()))});
  }
}

}  // namespace

std::expected<CheckedFiles, Error> check_game_files(const std::filesystem::path& game_dir,
                                                    const std::vector<ManifestFileRef>& managed, const Index& old_index,
                                                    bool repair, ProgressState& progress, const FileCheck& check,
                                                    std::size_t concurrency) {
  std::atomic<std::size_t> next{0};
  std::mutex finished_lock;
  std::vector<Finished> finished;
  finished.reserve(managed.size());

  {
    std::vector<std::jthread> workers;
    // With concurrency 0 and 10 files there is 1 worker. With concurrency 8 and 3 files there are
    // 3. With no files no thread starts and an empty CheckedFiles comes back.
    const std::size_t count = std::min(std::max<std::size_t>(concurrency, 1), managed.size());
    for (std::size_t w = 0; w < count; ++w) {
      workers.emplace_back([&] {
        // Each post-increment hands out a distinct index. A worker stops once the index it gets is
        // past the end, so each file is checked by exactly one worker.
        for (std::size_t i = next++; i < managed.size(); i = next++) {
          Outcome outcome = check_one(game_dir, managed[i], old_index, repair, progress, check);
          // Only the append is locked. The check itself runs without holding the mutex.
          std::lock_guard lock(finished_lock);
          finished.push_back({i, std::move(outcome)});
        }
      });
    }
  }  // the workers are joined here

  CheckedFiles checked;
  // Finish order depends on timing, so which error is returned when several files fail, and the
  // order of to_download, can differ from run to run.
  for (auto& [i, outcome] : finished) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    const ManifestFile& file = managed[i];
    if (*outcome) {
      // If two manifest entries share a path, the one that finished last wins.
      checked.current.insert_or_assign(file.path, std::move(**outcome));
    } else {
      checked.to_download.push_back(file);
    }
  }
  return checked;
}

}  // namespace dunmarra
