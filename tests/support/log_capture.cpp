/*
 * Collects log records in memory through an spdlog sink that a LogCapture registers when it is
 * built and removes when it is destroyed. Each captured record keeps two views: the structured
 * level, target and message, and the line the sink's formatter produced. The accessors take a
 * locked copy of the record list and then pick one of the two views from it.
 */
#include "support/log_capture.h"

#include <mutex>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/log.h"

namespace dunmarra::test {

// base_sink locks mutex_ around sink_it_ and flush_. records() and clear() lock the same member,
// so a reader never sees a record that is only half pushed.
class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Record {
    LogEntry entry;
    std::string line;
  };

  // Returns a copy, so callers can move fields out of it without holding the lock while a logging
  // thread keeps appending.
  std::vector<Record> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 protected:
  // base_sink holds mutex_ while these run.
  void sink_it_(const spdlog::details::log_msg& message) override {
    // Any level other than err and warn, including critical and debug, is recorded as "INFO".
    std::string_view level = message.level == spdlog::level::err    ? "ERROR"
                             : message.level == spdlog::level::warn ? "WARN"
                                                                    : "INFO";
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    // The formatter ends its output with a line end. Trailing CR and LF are stripped so that
    // lines() compares equal to text written without them.
    std::string line(formatted.data(), formatted.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    records_.push_back({LogEntry{std::string(level), std::string(message.logger_name.data(), message.logger_name.size()),
                                 std::string(message.payload.data(), message.payload.size())},
                        std::move(line)});
  }
  // Nothing is buffered beyond records_, so there is nothing to flush.
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

std::ostream& operator<<(std::ostream& out, const LogEntry& entry) { return out << line_of(entry); }

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  log::use_line_format(*sink_);
  log::add_sink(sink_);
}

LogCapture::~LogCapture() { log::remove_sink(sink_); }

// records() hands back a copy, so moving entries out of it leaves the sink's stored records intact
// for later calls.
std::vector<LogEntry> LogCapture::entries() const {
  std::vector<LogEntry> out;
  for (auto& record : sink_->records()) out.push_back(std::move(record.entry));
  return out;
}

std::vector<LogEntry> LogCapture::entries_for(std::string_view target) const {
  std::vector<LogEntry> out;
  for (auto& record : sink_->records()) {
    if (record.entry.target == target) out.push_back(std::move(record.entry));
  }
  return out;
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  for (auto& record : sink_->records()) out.push_back(std::move(record.line));
  return out;
}

void LogCapture::clear() { sink_->clear(); }

std::string without_time(std::string_view line) {
  // "[YYYY-MM-DD][HH:MM:SS]" is 22 characters.
  constexpr std::size_t TIME_PREFIX = 22;
  // A line shorter than the 22-character prefix is returned unchanged rather than cut.
  return line.size() >= TIME_PREFIX ? std::string(line.substr(TIME_PREFIX)) : std::string(line);
}

std::string line_of(const LogEntry& entry) {
  return fmt::format("[{}][{}] {}", entry.target, entry.level, entry.message);
}

}  // namespace dunmarra::test
