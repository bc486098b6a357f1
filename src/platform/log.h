#pragma once
// The launcher's log: INFO, WARN and ERROR records with a target (the module path), written as
//   [2026-12-13][14:02:11][dunmarra_launcher::sync][INFO] message
// in UTC to standard output and to launcher.log in the log folder. launcher.log is started anew when
// it reaches 5,000,000 bytes. Records below INFO do not exist here.
//
// The log is the one process-wide service outside AppState: every thread writes to it, and records
// written before start-up opened the file simply go to the sinks attached so far.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spdlog::sinks {
class sink;
}

namespace dunmarra::log {

namespace target {
inline constexpr std::string_view LAUNCHER = "dunmarra_launcher";
inline constexpr std::string_view COMMANDS = "dunmarra_launcher::commands";
inline constexpr std::string_view SYNC = "dunmarra_launcher::sync";
inline constexpr std::string_view DOWNLOAD = "dunmarra_launcher::download";
inline constexpr std::string_view MANIFEST = "dunmarra_launcher::manifest";
inline constexpr std::string_view LAUNCH = "dunmarra_launcher::launch";
inline constexpr std::string_view LOG_REPORT = "dunmarra_launcher::log_report";
inline constexpr std::string_view GAME_SETTINGS = "dunmarra_launcher::game_settings";
inline constexpr std::string_view ERROR = "dunmarra_launcher::error";
}  // namespace target

enum class Level { Info, Warn, Error };

inline constexpr std::size_t LOG_FILE_MAX_BYTES = 5'000'000;
inline constexpr std::string_view LOG_FILE_NAME = "launcher.log";

void write(Level level, std::string_view target, std::string_view message);
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

// Attaches standard output and `log_dir`/launcher.log (creating the folder and the file private to
// the player, 0700 and 0600; existing ones keep their modes). A file that cannot be opened leaves
// standard output alone; the failure is returned as text for the caller to report.
std::optional<std::string> start(const std::filesystem::path& log_dir);

// The sink that writes `log_file`, as start attaches it. The file is opened with
// open_own_file_for_appending: a file of the launcher's own keeps its content and mode; anything
// else at the name (a link of either kind, a FIFO, a file of another owner) is replaced by a new
// 0600 file, and the open never waits. A record that would take the file past `max_bytes` empties
// it first, on the open file (the name is never opened again). The failure is returned as text.
std::expected<std::shared_ptr<spdlog::sinks::sink>, std::string> open_file_sink(
    const std::filesystem::path& log_file, std::size_t max_bytes = LOG_FILE_MAX_BYTES);

// Sinks for tests (and the start-up above). Adding and removing is thread-safe.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// The line formatter every sink uses: "[%Y-%m-%d][%H:%M:%S][target][LEVEL] message", UTC.
void use_line_format(spdlog::sinks::sink& sink);

}  // namespace dunmarra::log
