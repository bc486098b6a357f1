#pragma once
// The set-up hook: resolves the folders, loads and repairs the settings, builds the one HTTP client
// and the shared state. Runs once on the main thread after the window exists and before any command.

#include <chrono>
#include <expected>
#include <string>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/app_state.h"
#include "core/error.h"

namespace dunmarra {

inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15'000};

struct SetupInputs {
  // The local application data folder (its "Dunmarra" child is the data folder); nullopt with a
  // reason when it could not be resolved.
  std::expected<std::filesystem::path, std::string> local_data;
  // The shell's application log folder, when it could be resolved.
  std::optional<std::filesystem::path> app_log_dir;
  AppConfig config = AppConfig::built_in();
};

// The platform's answers: $XDG_DATA_HOME or ~/.local/share, and its com.dunmarra.launcher/logs.
SetupInputs platform_setup_inputs();

// The launcher's data folder: the local application data folder joined with "Dunmarra"; nullopt
// when that folder is not known.
std::optional<std::filesystem::path> data_dir_of(const SetupInputs& inputs);

std::expected<std::unique_ptr<AppState>, Error> setup(const SetupInputs& inputs);

// The set-up's failure as the start-up stop reports it. The page's sentence for an I/O failure
// ("Close the game if it is running…") would mislead here: this one names the folder instead.
std::string setup_failure_text(const Error& error);

}  // namespace dunmarra
