#include "platform/log.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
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
  const std::filesystem::path log_file = log_dir / LOG_FILE_NAME;
  // The log is the player's alone: made 0600 before the sink opens it (the sink would make it
  // 0644); the sink's truncation at the cap keeps the mode.
  if (const int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, PRIVATE_FILE_MODE); fd >= 0) ::close(fd);
  try {
    // Zero kept files: at the cap the file is truncated and written anew.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(log_file.string(), LOG_FILE_MAX_BYTES, 0);
    use_line_format(*file);
    add_sink(file);
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
  return std::nullopt;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_level(spdlog::level::info);
  registry().sinks->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().sinks->remove_sink(sink); }

}  // namespace dunmarra::log
