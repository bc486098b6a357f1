#pragma once
// The check for a game run that did not end cleanly, made by play before it starts the game again.
// The game keeps two marker files beside its logs; the launcher only looks at them:
//
//   Log.lock is a file          → the current log, Log.txt, belongs to an unclean run
//   else Log.prev.pending       → the previous log, Log.prev.txt, awaits its report
//   else                        → nothing to report
//
// Only the end of that log is read (LOG_TAIL_READ bytes at most, whatever its size), cut to start
// at a line start where it can, and offered for upload unless it is blank or the website already
// accepted exactly these bytes (their SHA-256 is kept in state/log-report.sent).
//
// The game's folder is the player's: the log is opened without following a link at its name (a
// planted link must not make the launcher send another of the player's files) and, like the
// markers, must be a regular file, so a FIFO of that name can never hold play.
//
// Log line (target dunmarra_launcher::log_report):
//   WARN log report: the last run did not end cleanly but {source} could not be read, nothing is sent: {error}

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dunmarra {

inline constexpr std::size_t LOG_TAIL_BYTES = 16384;
// One byte more than a report carries: the byte in front of the tail says whether the tail starts
// at a line start.
inline constexpr std::size_t LOG_TAIL_READ = LOG_TAIL_BYTES + 1;

inline constexpr std::string_view CURRENT_LOG = "Log.txt";
inline constexpr std::string_view PREVIOUS_LOG = "Log.prev.txt";
inline constexpr std::string_view CURRENT_LOG_MARKER = "Log.lock";
inline constexpr std::string_view PREVIOUS_LOG_MARKER = "Log.prev.pending";

// What the check hands to the upload.
struct LogTail {
  std::string source;  // "Log.txt" or "Log.prev.txt"
  std::string lines;   // the tail as UTF-8, invalid sequences replaced by U+FFFD
  std::string digest;  // SHA-256 of the tail's raw bytes, lower-case hex

  bool operator==(const LogTail&) const = default;
};

// data_dir/state/log-report.sent
std::filesystem::path log_report_sent_path(const std::filesystem::path& data_dir);

// The log the markers select, or nullopt. A marker counts when it is a regular file (links
// followed); its content is never read.
std::optional<std::string_view> unclean_log_source(const std::filesystem::path& game_dir);

// The part of the bytes read from a log's end that is reported: all of them when fewer than
// LOG_TAIL_READ came (the read began at the file's start); otherwise the last LOG_TAIL_BYTES,
// from after their first line feed unless they already start a line or that line feed is their
// last byte.
std::string_view cut_log_tail(std::string_view read);

// True when the tail holds only spaces, tabs, line feeds, form feeds and carriage returns.
bool is_blank_log_tail(std::string_view tail);

// The whole check. Never fails: a log that cannot be read logs the WARN line and gives nullopt.
std::optional<LogTail> read_log_tail(const std::filesystem::path& game_dir, const std::filesystem::path& data_dir);

}  // namespace dunmarra
