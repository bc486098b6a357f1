#include "update/sync/finish.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "core/app_state.h"
#include "platform/log.h"
#include "support/text.h"
#include "update/sync/download_placement.h"
#include "update/sync/finish_option_ini.h"
#include "update/manifest/manifest_paths.h"
#include "update/sync/server_ini.h"

namespace dunmarra {
namespace {

// The game is started directly, so a file the manifest marks exec must be runnable, also when it
// was found current rather than placed (an installation copied in from elsewhere). A failure only
// writes a WARN line: the run's files are all in place, and starting the game will say the rest.
void make_executables_runnable(const std::filesystem::path& game_dir, const Manifest& manifest) {
  for (const ManifestFile& file : manifest.files) {
    if (!file.exec || is_protected_config(file.path)) continue;
    const auto relative = safe_join(file.path);
    if (!relative) continue;
    make_runnable(game_dir / *relative);
  }
}

}  // namespace

std::expected<UpdateResult, Error> finish_sync(FinishInput input, ProgressState& progress,
                                               const FileRemover& remove_file) {
  set_phase(progress, phase::FINISHING, phase_message::FINISHING, 0, 0);

  const std::uint64_t removed = remove_stale_files(input.game_dir, input.manifest, input.old_index, remove_file);
  make_executables_runnable(input.game_dir, input.manifest);

  if (auto written = write_server_ini(input.game_dir, input.manifest.server, input.website_base); !written) {
    return std::unexpected(std::move(written.error()));
  }
  provide_option_ini(input.game_dir);

  std::error_code ignored;
  std::filesystem::remove_all(input.temp_dir, ignored);

  const Index final_index{.version = input.manifest.version,
                          .channel = input.channel,
                          .platform = std::string(PLATFORM),
                          .server_host = input.manifest.server.host,
                          .files = std::move(input.new_files)};
  const std::filesystem::path index_file = index_path(input.data_dir);
  if (auto written = write_index(final_index, index_file); !written) {
    return std::unexpected(io_error_with_context(std::move(written.error()), index_file));
  }

  set_phase(progress, phase::DONE, phase_message::DONE, 0, 0);
  log::info(log::target::SYNC, fmt::format("sync done: version {}, {} downloaded, {} removed", input.manifest.version,
                                           input.downloaded, removed));
  return UpdateResult{.version = input.manifest.version,
                      .serverName = input.manifest.server.name,
                      .downloaded = input.downloaded,
                      .removed = removed};
}

}  // namespace dunmarra
