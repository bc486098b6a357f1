/*
 * Prepares the launcher's start. platform_setup_inputs asks the platform for its folders. setup
 * turns them into the data, log and game folders and creates only the data folder. It then loads
 * the settings, drops a test channel that is not unlocked, builds the HTTP client and returns the
 * shared AppState. Each failure comes back as an Error, and setup_failure_text words it for the
 * start-up stop.
 */
#include "core/setup.h"

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "support/text.h"

namespace dunmarra {

SetupInputs platform_setup_inputs() {
  // The log folder is optional; when the platform gives none, setup falls back to data/logs.
  SetupInputs inputs{local_data_folder(), std::nullopt};
  if (auto logs = app_log_folder()) inputs.app_log_dir = *logs;
  return inputs;
}

std::optional<std::filesystem::path> data_dir_of(const SetupInputs& inputs) {
  if (!inputs.local_data) return std::nullopt;
  return *inputs.local_data / "Dunmarra";
}

std::string setup_failure_text(const Error& error) {
  if (const auto* io = error.get_if<Error::Io>()) {
    // Only Io gets its own wording here; every other error uses its page message.
    return fmt::format("the folder {} cannot be created or written: {}", io->path, io->err.display());
  }
  return error_message(error);
}

std::expected<std::unique_ptr<AppState>, Error> setup(const SetupInputs& inputs) {
  // The folders: data, logs (the app's own, else data/logs) and the game folder, created later.
  if (!inputs.local_data) return std::unexpected(Error::Other{"No data folder: " + inputs.local_data.error()});
  // Example: with a local data folder L and no app log folder, this gives data L/Dunmarra, logs
  // L/Dunmarra/logs and game L/Dunmarra/game.
  const std::filesystem::path data_dir = *data_dir_of(inputs);
  const std::filesystem::path log_dir = inputs.app_log_dir.value_or(data_dir / "logs");
  const std::filesystem::path game_dir = data_dir / "game";
  if (auto created = create_folders(data_dir); !created) {
    return std::unexpected(io_error_with_context(created.error(), data_dir));
  }

  Settings settings = load_settings(settings_path(data_dir));

  // The test channel needs the marker file; without it the saved choice goes back to stable.
  if (settings.channel == "test" && !test_channel_unlocked(data_dir)) {
    settings.channel = "stable";
    // The repair is saved so that the file matches memory. A failed save is only logged, and setup
    // goes on with stable in memory.
    auto saved = save_settings(settings, settings_path(data_dir));
    std::string saved_text = saved ? std::string("yes") : "failed, " + saved.error().display();
    log::warn(log::target::LAUNCHER,
              fmt::format("channel was test but {} is not there: back to stable (settings saved: {})",
                          path_display(data_dir / "test-channel.key"), saved_text));
  }

  auto http = HttpClient::create(HttpClientOptions{std::string(USER_AGENT), CONNECT_TIMEOUT});
  // A client that cannot be built stops setup with its message as Other, before any state exists.
  if (!http) return std::unexpected(Error::Other{std::move(http.error())});

  log::info(log::target::LAUNCHER,
            fmt::format("Dunmarra launcher {} ({}), channel {}, ui language {}, game dir {}", LAUNCHER_VERSION, PLATFORM,
                        settings.channel, settings.language.empty() ? std::string("system") : settings.language,
                        path_display(game_dir)));

  // The settings move into AppState, which from here on guards them with its lock.
  return std::make_unique<AppState>(data_dir, game_dir, log_dir, std::move(*http), inputs.config, std::move(settings));
}

}  // namespace dunmarra
