#pragma once
// Captures the launcher's log records for tests, as (level, target, message) and as the exact line
// the log's own sinks write. Capture starts when a LogCapture is made and ends when it goes away:
//
//   test::LogCapture log;
//   run_something();
//   EXPECT_THAT(log.entries_for(log::target::ERROR),
//               ElementsAre(test::LogEntry{"WARN", "dunmarra_launcher::error", "http error: …"}));
//   EXPECT_EQ(test::without_time(log.lines().at(0)), "[dunmarra_launcher::error][WARN] http error: …");
//
// The log is process-wide: records of other threads still running (a lingering worker of an
// earlier test) land here too, so compare the records of the target under test.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarra::test {

struct LogEntry {
  std::string level;    // "INFO", "WARN" or "ERROR"
  std::string target;   // "dunmarra_launcher::sync", …
  std::string message;

  bool operator==(const LogEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogEntry& entry);

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record since the capture started, in order.
  std::vector<LogEntry> entries() const;
  // The records of one target.
  std::vector<LogEntry> entries_for(std::string_view target) const;
  // The records as formatted lines, "[2026-01-02][03:04:05][target][LEVEL] message", without the
  // line end.
  std::vector<std::string> lines() const;
  void clear();

  class Sink;

 private:
  std::shared_ptr<Sink> sink_;
};

// A formatted line from its target on: "[target][LEVEL] message" (the date and time removed).
std::string without_time(std::string_view line);

// The line a record makes, from its target on: "[target][LEVEL] message".
std::string line_of(const LogEntry& entry);

}  // namespace dunmarra::test
