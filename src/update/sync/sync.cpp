#include "update/sync/sync.h"

#include <future>
#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/log.h"
#include "update/sync/finish.h"
#include "update/sync/index.h"
#include "update/manifest/manifest_paths.h"

namespace dunmarra {
namespace {

// The manifest's files but the player's own (Option.ini, Server.ini), which the run never touches.
std::vector<ManifestFileRef> managed_files(const Manifest& manifest) {
  std::vector<ManifestFileRef> managed;
  for (const ManifestFile& file : manifest.files) {
    if (is_protected_config(file.path)) {
      log::warn(log::target::SYNC, fmt::format("manifest lists a player file, ignored: {}", file.path));
      continue;
    }
    managed.push_back(file);
  }
  return managed;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t size_sum(const std::vector<ManifestFileRef>& files) {
  std::uint64_t sum = 0;
  for (const ManifestFile& file : files) sum = saturating_add(sum, file.size);
  return sum;
}

// DiskFull when the volume has less than `total` + the margin; a failed query skips the test.
std::expected<void, Error> test_free_space(const FreeSpaceQuery& query, const std::filesystem::path& game_dir,
                                           std::uint64_t total) {
  std::optional<std::uint64_t> free;
  try {
    if (auto measured = query(game_dir)) free = *measured;
  } catch (...) {
  }
  if (!free) return {};
  const std::uint64_t needed = saturating_add(total, FREE_SPACE_MARGIN);
  if (*free < needed) return std::unexpected(Error::DiskFull{.needed = needed, .free = *free});
  return {};
}

// The downloaded entries, or none when their lock was broken (the files are then hashed next run).
std::map<std::string, Entry> take_downloaded(DownloadedEntries& downloaded) {
  auto guard = downloaded.lock();
  if (guard.broken()) return {};
  return std::move(*guard);
}

}  // namespace

std::expected<UpdateResult, Error> sync_game(EventSink& events, const HttpClient& client, AppState& state,
                                             std::string_view channel, SyncMode mode, const SyncOptions& options) {
  // Declared first, so its end (done set, the last event sent) comes after everything else.
  ProgressRun run(events, options.progress_tick);
  ProgressState& progress = run.state();
  const bool repair = mode == SyncMode::Repair;

  // The index is read while the manifest is on its way: neither depends on the other, and a
  // large index costs as much to parse as the manifest.
  const std::filesystem::path index_file = index_path(state.data_dir);
  std::future<Index> index_read;
  try {
    index_read = std::async(std::launch::async, [&index_file] { return read_index(index_file); });
  } catch (const std::system_error&) {
    // No thread to spare: it is read below, after the manifest.
  }

  // The launcher's end stops the run between requests and objects. A request it cut short says so
  // rather than Offline, after which play would start the installed game for a closing launcher.
  const std::stop_token closing = state.closing.get_token();
  auto fetched = fetch_manifest(client, state.config, channel, options.manifest, closing);
  if (!fetched && closing.stop_requested()) return std::unexpected(Error::Other{std::string(DOWNLOADS_STOPPED_TEXT)});
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  const Manifest& manifest = *fetched;
  log::info(log::target::SYNC, fmt::format("manifest {}/{} version {} ({} files), repair={}", channel, PLATFORM,
                                           manifest.version, manifest.files.size(), repair));

  const std::filesystem::path& game_dir = state.game_dir;
  const std::filesystem::path temp_dir = game_dir / TEMP_DIR_NAME;
  if (auto created = create_folders(temp_dir); !created) {
    return std::unexpected(io_error_with_context(std::move(created.error()), temp_dir));
  }

  const Index old_index = index_read.valid() ? index_read.get() : read_index(index_file);
  const std::vector<ManifestFileRef> managed = managed_files(manifest);

  set_phase(progress, phase::CHECKING, repair ? phase_message::REPAIRING : phase_message::CHECKING, managed.size(),
            size_sum(managed));
  auto checked = check_game_files(game_dir, managed, old_index, repair, progress, options.file_check);
  if (!checked) return std::unexpected(std::move(checked.error()));
  std::map<std::string, Entry> new_files = std::move(checked->current);
  const std::uint64_t downloaded = checked->to_download.size();

  const auto finish = [&]() {
    return finish_sync({.manifest = manifest,
                        .old_index = old_index,
                        .new_files = std::move(new_files),
                        .channel = std::string(channel),
                        .game_dir = game_dir,
                        .data_dir = state.data_dir,
                        .temp_dir = temp_dir,
                        .website_base = state.config.website_base,
                        .downloaded = downloaded},
                       progress, options.remove_file);
  };

  const PendingObjects objects = plan_objects(checked->to_download);
  if (objects.empty()) return finish();

  const std::uint64_t total = total_bytes(objects);
  log::info(log::target::SYNC,
            fmt::format("{} files to download ({} objects, {} bytes)", downloaded, objects.size(), total));
  if (auto room = test_free_space(options.free_space, game_dir, total); !room) {
    return std::unexpected(std::move(room.error()));
  }

  // The marker: no installed version while files are being replaced; the old entries still spare
  // the next run the hashing of unchanged files. The entries of the files about to be fetched go:
  // a repair may have found one damaged behind an unchanged size and time, and a run that fails or
  // is killed before it is replaced must not leave the next run trusting that entry.
  Index marker = old_index;
  marker.version.clear();
  for (const ManifestFile& file : checked->to_download) marker.files.erase(file.path);
  if (auto written = write_index(marker, index_file); !written) {
    return std::unexpected(io_error_with_context(std::move(written.error()), index_file));
  }

  set_phase(progress, phase::DOWNLOADING, phase_message::DOWNLOADING, downloaded, total);
  DownloadedEntries downloaded_entries;
  const std::optional<Error> failure = download_objects(
      objects,
      [&](const PendingObject& object, std::stop_token stop) {
        return download_object(client, state.config.download_base, temp_dir, game_dir, object, progress,
                               downloaded_entries, options.download, std::move(stop));
      },
      DOWNLOAD_CONCURRENCY, closing);
  for (auto& [path, entry] : take_downloaded(downloaded_entries)) new_files.insert_or_assign(path, std::move(entry));

  if (failure) {
    Index partial = std::move(marker);
    for (auto& [path, entry] : new_files) partial.files.insert_or_assign(path, std::move(entry));
    if (auto written = write_index(partial, index_file); !written) {
      log::warn(log::target::SYNC, fmt::format("could not save the partial index: {}", written.error().display()));
    }
    return std::unexpected(std::move(*failure));
  }
  return finish();
}

}  // namespace dunmarra
