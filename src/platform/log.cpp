#include "platform/log.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/files.h"
#include "support/text.h"

namespace dunmarra::log {
namespace {

// Upper-case level words as the log format shows them (spdlog's own are "info", "warning", …).
class LevelWordFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override {
    std::string_view word = message.level == spdlog::level::err    ? "ERROR"
                            : message.level == spdlog::level::warn ? "WARN"
                                                                   : "INFO";
    out.append(word.data(), word.data() + word.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelWordFlag>(); }
};

// One distributing sink shared by one logger per target; loggers are made on first use.
struct Registry {
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  spdlog::logger& logger_for(std::string_view target) {
    std::lock_guard lock(mutex);
    auto found = loggers.find(target);
    if (found == loggers.end()) {
      auto logger = std::make_shared<spdlog::logger>(std::string(target), sinks);
      logger->set_level(spdlog::level::info);
      logger->flush_on(spdlog::level::info);
      found = loggers.emplace(std::string(target), std::move(logger)).first;
    }
    return *found->second;
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// launcher.log, written through the one descriptor opened at start-up and emptied in place at its
// cap, as spdlog's rotating sink with no kept files would, but without ever opening the name again:
// whatever is put at the name later is never written through.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  CappedFileSink(FileDescriptor file, std::uint64_t size, std::size_t max_bytes)
      : file_(std::move(file)), size_(size), max_bytes_(max_bytes) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    // An empty file is never emptied again: one record longer than the cap is still written.
    if (size_ + formatted.size() > max_bytes_ && size_ > 0) {
      // The file is open for appending, so the next write starts at byte 0.
      if (::ftruncate(file_.get(), 0) != 0) spdlog::throw_spdlog_ex("cannot empty the log file", errno);
      size_ = 0;
    }
    auto written = write_to_descriptor(file_.get(), std::string_view(formatted.data(), formatted.size()));
    if (!written) spdlog::throw_spdlog_ex("cannot write the log file", written.error().os_code());
    size_ += formatted.size();
  }
  // Every record goes straight to the file: nothing is buffered here.
  void flush_() override {}

 private:
  FileDescriptor file_;
  std::uint64_t size_;
  std::size_t max_bytes_;
};

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
  registry().logger_for(target).log(spdlog_level(level), spdlog::string_view_t(message.data(), message.size()));
}

void use_line_format(spdlog::sinks::sink& sink) {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelWordFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  sink.set_formatter(std::move(formatter));
}

std::optional<std::string> start(const std::filesystem::path& log_dir) {
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  use_line_format(*out);
  add_sink(out);
  if (auto created = create_folders(log_dir); !created) {
    return fmt::format("cannot create the log folder {}: {}", path_display(log_dir), created.error().display());
  }
  auto file = open_file_sink(log_dir / LOG_FILE_NAME);
  if (!file) return std::move(file.error());
  add_sink(std::move(*file));
  return std::nullopt;
}

std::expected<std::shared_ptr<spdlog::sinks::sink>, std::string> open_file_sink(const std::filesystem::path& log_file,
                                                                                std::size_t max_bytes) {
  auto opened = open_own_file_for_appending(log_file);
  if (!opened) {
    return std::unexpected(fmt::format("cannot open the log file {}: {}", path_display(log_file),
                                       opened.error().display()));
  }
  auto sink = std::make_shared<CappedFileSink>(std::move(opened->fd), opened->size, max_bytes);
  use_line_format(*sink);
  return sink;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_level(spdlog::level::info);
  registry().sinks->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sinks->remove_sink(sink); }

}  // namespace dunmarra::log
