/*
 * Picks the log to report, if any, and cuts it to the bytes that are sent. In read_log_tail the
 * markers choose the log, at most LOG_TAIL_READ bytes are read from its end, cut_log_tail aligns
 * them to a line, and blank tails are dropped. The SHA-256 is taken over the raw cut bytes before
 * the lossy UTF-8 conversion. That is the value send_log_report stores and that is compared here
 * on the next check.
 */
#include "play/log_tail.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/log.h"
#include "support/text.h"
#include "update/digest/file_check_hash.h"

namespace dunmarra {

std::filesystem::path log_report_sent_path(const std::filesystem::path& data_dir) {
  return data_dir / "state" / "log-report.sent";
}

std::optional<std::string_view> unclean_log_source(const std::filesystem::path& game_dir) {
  if (is_file(game_dir / CURRENT_LOG_MARKER)) return CURRENT_LOG;
  if (is_file(game_dir / PREVIOUS_LOG_MARKER)) return PREVIOUS_LOG;
  return std::nullopt;
}

std::string_view cut_log_tail(std::string_view read) {
  // Fewer bytes than LOG_TAIL_READ means the read reached the file's start, so the text already
  // begins a line; an empty read comes back empty.
  if (read.size() < LOG_TAIL_READ) return read;
  const std::string_view tail = read.substr(read.size() - LOG_TAIL_BYTES);
  // With exactly LOG_TAIL_READ bytes read, this index is 0, the byte just in front of the tail.
  if (read[read.size() - LOG_TAIL_BYTES - 1] == '\n') return tail;
  const std::size_t line_feed = tail.find('\n');
  // A single line feed at the very end would leave nothing: the cut first line is sent instead.
  if (line_feed == std::string_view::npos || line_feed == tail.size() - 1) return tail;
  return tail.substr(line_feed + 1);
}

bool is_blank_log_tail(std::string_view tail) {
  return std::ranges::all_of(tail, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; });
}

namespace {

// The digest of the last tail the website accepted, trimmed; "" when the marker is missing, not
// readable or not UTF-8.
std::string accepted_digest(const std::filesystem::path& data_dir) {
  auto text = read_file(log_report_sent_path(data_dir));
  if (!text || !is_valid_utf8(*text)) return {};
  return std::string(trim_unicode_white_space(*text));
}

}  // namespace

std::optional<LogTail> read_log_tail(const std::filesystem::path& game_dir, const std::filesystem::path& data_dir) {
  const auto source = unclean_log_source(game_dir);
  if (!source) return std::nullopt;

  auto read = read_file_tail(game_dir / *source, LOG_TAIL_READ, LastLink::Refuse);
  if (!read) {
    log::warn(log::target::LOG_REPORT,
              fmt::format("log report: the last run did not end cleanly but {} could not be read, nothing is sent: {}",
                          *source, read.error().display()));
    return std::nullopt;
  }
  const std::string_view tail = cut_log_tail(*read);
  if (tail.empty() || is_blank_log_tail(tail)) return std::nullopt;

  std::string digest = sha256_hex(tail);
  // A missing or unreadable marker never matches a digest, so the tail is offered.
  if (accepted_digest(data_dir) == digest) return std::nullopt;
  return LogTail{std::string(*source), lossy_utf8(tail), std::move(digest)};
}

}  // namespace dunmarra
