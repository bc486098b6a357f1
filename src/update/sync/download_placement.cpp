/*
 * Moves a downloaded part file onto every game path of its object, in list order, recording each
 * one. For each file, the loop checks for a stop request, joins the path safely, creates the
 * parent folders, and copies the part file unless this is the last file. The file is then renamed
 * onto its target, given execute bits when marked exec, examined with stat and recorded as an
 * Entry. The last file takes the part file itself, so the part file must exist until the final
 * step.
 */
#include "update/sync/download_placement.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/log.h"
#include "support/text.h"
#include "update/sync/file_check.h"
#include "update/manifest/manifest_paths.h"

namespace dunmarra {

// Each read bit shifted right by two becomes the execute bit of the same class: 0644 gives 0755
// and 0640 gives 0750.
mode_t executable_mode(mode_t mode) { return mode | ((mode & 0444) >> 2); }

void make_runnable(const std::filesystem::path& path, ChangeMode change_mode) {
  struct stat status {};
  // stat follows links; a missing target or one that is not a regular file is left alone.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  // The mask drops the file-type bits, so the comparison and the mode change see permission bits
  // only.
  const mode_t wanted = executable_mode(status.st_mode) & 07777;
  if ((status.st_mode & 07777) == wanted) return;
  // A failure is only logged; the placement carries on with the file not executable.
  if (change_mode(path.c_str(), wanted) != 0) {
    const IoError failure = IoError::last();
    log::warn(log::target::SYNC, fmt::format("could not make {} executable: {}", path_display(path), failure.display()));
  }
}

namespace {

// Built in place: g++ 12 wrongly sees the strings of a moved DownloadFailure temporary as maybe
// uninitialized (-Wmaybe-uninitialized).
std::unexpected<DownloadFailure> fail(IoError err, const std::filesystem::path& path) {
  return std::unexpected<DownloadFailure>(std::in_place, std::in_place_type<Error>,
                                          io_error_with_context(std::move(err), path));
}

// A fresh copy: whatever had the name before (a copy of an earlier run, a link) is removed first,
// so the copy never writes through a link.
std::expected<void, IoError> copy_fresh(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  // The removal's error is ignored because a missing name is normal; copy_file clears the error
  // code on success, so only the copy's own failure counts.
  std::filesystem::remove(to, error);
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(IoError::from_errno(error.value()));
  return {};
}

}  // namespace

std::expected<void, DownloadFailure> place_object(const std::filesystem::path& temp_dir,
                                                  const std::filesystem::path& game_dir, const PendingObject& object,
                                                  ProgressState& progress, DownloadedEntries& entries,
                                                  std::stop_token stop) {
  const std::filesystem::path part = part_path(temp_dir, object.sha256);
  for (std::size_t i = 0; i < object.files.size(); ++i) {
    if (stop.stop_requested()) return std::unexpected(Abandoned{});
    const ManifestFile& file = object.files[i];
    // Every manifest path passed safe_join when the manifest was validated.
    const std::optional<std::filesystem::path> relative = safe_join(file.path);
    if (!relative) return std::unexpected(Error::Other{fmt::format("unsafe path {}", file.path)});
    const std::filesystem::path target = game_dir / *relative;

    const std::filesystem::path parent = target.parent_path();
    if (auto created = create_folders(parent); !created) return fail(std::move(created.error()), parent);

    std::filesystem::path source = part;
    // Every file but the last gets its own copy, so the part file survives for the files still to
    // come.
    if (i + 1 < object.files.size()) {
      source = copy_path(temp_dir, object.sha256, i);
      if (auto copied = copy_fresh(part, source); !copied) return fail(std::move(copied.error()), source);
    }
    // rename replaces an existing target in one step, and fails when temp_dir and the target lie
    // on different file systems.
    if (::rename(source.c_str(), target.c_str()) != 0) return fail(IoError::last(), target);
    if (file.exec) make_runnable(target);

    struct stat status {};
    // The size and modification time recorded are those of the placed file as it now stands.
    if (::stat(target.c_str(), &status) != 0) return fail(IoError::last(), target);
    {
      auto recorded = entries.lock();
      // With a broken lock the entry is skipped, but the file stays placed and is still counted.
      if (!recorded.broken()) (*recorded)[file.path] = Entry{object.sha256, file.size, mtime_ns(status)};
    }
    progress.add_files(1);
  }
  return {};
}

}  // namespace dunmarra
