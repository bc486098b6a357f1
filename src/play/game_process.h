#pragma once
// Starting the game client: VureveZeRazu.exe in the game folder, run directly with no argument
// (never through a shell), in the game folder, with the launcher's environment and the player's
// language in DMR_LANGUAGE, reading nothing (standard input is the null device) and writing its
// standard output and error to client.log in the log folder. The game is a Windows executable: a
// system with a compatibility runner registered for .exe files runs it; elsewhere the start fails
// like any refused start.
//
// client.log grows across runs and is emptied at a start that finds it above CLIENT_LOG_LIMIT,
// never during a run. The launcher never reads it. It must be a regular file of that very name: a
// symbolic link there is refused (ELOOP), so is a FIFO or a device ("not a regular file"), at once
// and without waiting for a reader; a new one is private to the player (0600).
//
// The game inherits no descriptor of the launcher's but its three standard ones, whatever other
// libraries of the process opened without close-on-exec.
//
// Log line (target dunmarra_launcher::launch):
//   INFO starting {executable} in {game folder} (language {code})

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace dunmarra {

inline constexpr std::uint64_t CLIENT_LOG_LIMIT = 20'971'520;  // 20 MiB
inline constexpr std::string_view CLIENT_LOG_NAME = "client.log";
inline constexpr std::string_view LANGUAGE_VARIABLE = "DMR_LANGUAGE";
inline constexpr std::string_view GAME_FILES_INCOMPLETE = "The game files are incomplete. Press Repair files.";

// A started game. The id is also the handle: the exit watcher waits for exactly this child.
struct GameProcess {
  pid_t id = 0;
};

// The environment given to the game: `environment` (NAME=value entries) without any inherited
// DMR_LANGUAGE, followed by DMR_LANGUAGE={language}.
std::vector<std::string> game_environment(char* const* environment, std::string_view language);

// Fails with Other GAME_FILES_INCOMPLETE when the executable is not a regular file (missing, a
// folder, a broken link); Io with the log folder when it cannot be made or client.log's second
// handle cannot be made; Io with client.log's path when it cannot be opened or is no regular file; Io with the
// executable's path when the system refuses the start (no runner for the format, not executable, …).
// The launcher's own client.log handles are closed whatever the outcome.
std::expected<GameProcess, Error> start_game_process(const std::filesystem::path& game_dir,
                                                     const std::filesystem::path& log_dir, std::string_view language);

}  // namespace dunmarra
