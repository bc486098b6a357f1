#include "update/sync/sync_checks.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "update/manifest/manifest_paths.h"

namespace dunmarra {
namespace {

using Outcome = std::expected<LocalFileState, Error>;

std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// game_dir / path for a path of plain names, built in one allocation: a check runs for every
// managed file, and most of them only stat.
std::filesystem::path joined_path(const std::filesystem::path& game_dir, std::string_view path) {
  const std::string& base = game_dir.native();
  // As operator/ joins a relative path: a separator unless the base is empty or already ends in one.
  const bool separator = !base.empty() && !base.ends_with('/');
  std::string text;
  text.reserve(base.size() + (separator ? 1 : 0) + path.size());
  text += base;
  if (separator) text += '/';
  text += path;
  return std::filesystem::path(std::move(text));
}

Outcome check_one(const std::filesystem::path& game_dir, const ManifestFile& file, const Index& old_index, bool repair,
                  ProgressState& progress, const FileCheck& check) {
  try {
    // Every manifest path passed these rules when the manifest was validated.
    if (!is_safe_relative_path(file.path)) {
      return std::unexpected(Error::Other{fmt::format("unsafe manifest path {}", file.path)});
    }
    std::optional<Entry> cached;
    if (auto found = old_index.files.find(file.path); found != old_index.files.end()) cached = found->second;
    Outcome outcome = check(joined_path(game_dir, file.path), file, cached, repair);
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
  // Each check writes only its own slot and then claims the next place in the finishing order, so
  // the workers share no lock; joining them publishes every write to this thread.
  std::vector<std::optional<Outcome>> outcomes(managed.size());
  std::vector<std::size_t> finishing_order(managed.size());
  std::atomic<std::size_t> finished_count{0};

  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(std::max<std::size_t>(concurrency, 1), managed.size());
    for (std::size_t w = 0; w < count; ++w) {
      workers.emplace_back([&] {
        for (std::size_t i = next++; i < managed.size(); i = next++) {
          outcomes[i].emplace(check_one(game_dir, managed[i], old_index, repair, progress, check));
          finishing_order[finished_count++] = i;
        }
      });
    }
  }  // the workers are joined here

  CheckedFiles checked;
  for (const std::size_t i : finishing_order) {
    Outcome& outcome = *outcomes[i];
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    const ManifestFile& file = managed[i];
    if (*outcome) {
      checked.current.insert_or_assign(file.path, std::move(**outcome));
    } else {
      checked.to_download.push_back(file);
    }
  }
  return checked;
}

}  // namespace dunmarra
