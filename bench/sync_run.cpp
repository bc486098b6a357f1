#include "sync_run.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/error.h"
#include "io_counters.h"
#include "platform/log.h"
#include "update/sync/sync.h"

namespace dunmarra::bench {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Counts the "progress" events; with a kill fraction, ends the process abruptly once the download
// has come that far, like a player's machine losing power.
class BenchSink : public EventSink {
 public:
  BenchSink(std::optional<double> kill_at, bool trace_phases, Clock::time_point started)
      : kill_at_(kill_at), trace_phases_(trace_phases), started_(started) {}

  void emit(std::string_view, std::string payload_json) override {
    events_.fetch_add(1);
    if (!kill_at_ && !trace_phases_) return;
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (!payload.is_object()) return;
    const std::string phase = payload.value("phase", "");
    if (trace_phases_) note_phase(phase);
    if (!kill_at_ || phase != "downloading") return;
    const auto done = payload.value("bytesDone", std::uint64_t{0});
    const auto total = payload.value("bytesTotal", std::uint64_t{0});
    if (total > 0 && static_cast<double>(done) >= *kill_at_ * static_cast<double>(total)) {
      std::fprintf(stderr, "killed at bytesDone=%llu of %llu\n", static_cast<unsigned long long>(done),
                   static_cast<unsigned long long>(total));
      ::kill(::getpid(), SIGKILL);
    }
  }

  std::uint64_t events() const { return events_.load(); }

  // Seconds from the start of the run to the first event of each phase, in order of appearance.
  nlohmann::ordered_json phases() const {
    std::lock_guard lock(mutex_);
    return phases_;
  }

 private:
  void note_phase(const std::string& phase) {
    std::lock_guard lock(mutex_);
    if (!phases_.contains(phase)) phases_[phase] = std::chrono::duration<double>(Clock::now() - started_).count();
  }

  std::optional<double> kill_at_;
  bool trace_phases_;
  Clock::time_point started_;
  std::atomic<std::uint64_t> events_{0};
  mutable std::mutex mutex_;
  nlohmann::ordered_json phases_ = nlohmann::ordered_json::object();
};

// Where the file checks spent their time and what they read.
struct CheckMeter {
  std::atomic<std::uint64_t> checks{0};
  // Exactly what the checking threads themselves read (a no-op update must read nothing).
  std::atomic<std::uint64_t> content_bytes{0};
  // What the whole process read while checks ran, the hash's read-ahead threads included.
  SpanReadMeter span;
  std::atomic<std::int64_t> first_start{std::numeric_limits<std::int64_t>::max()};
  std::atomic<std::int64_t> last_end{0};

  void record(std::int64_t start, std::int64_t end) {
    checks.fetch_add(1);
    std::int64_t seen = first_start.load();
    while (start < seen && !first_start.compare_exchange_weak(seen, start)) {
    }
    seen = last_end.load();
    while (end > seen && !last_end.compare_exchange_weak(seen, end)) {
    }
  }
};

}  // namespace

nlohmann::ordered_json run_sync(const SyncRunConfig& config) {
  // Warnings and errors of the run on standard error, so a failed run says why.
  auto stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  log::use_line_format(*stderr_sink);
  log::add_sink(stderr_sink);
  stderr_sink->set_level(spdlog::level::warn);

  auto http = HttpClient::create(HttpClientOptions{std::string(USER_AGENT), std::chrono::seconds(15)});
  if (!http) throw std::runtime_error(http.error());
  AppConfig app_config{.download_base = config.download_base,
                       .website_base = "http://127.0.0.1:9",
                       .manifest_public_key = config.public_key,
                       .updater_public_key = ""};
  AppState state(config.data_dir, config.game_dir, config.data_dir / "logs", std::move(*http), std::move(app_config),
                 Settings{});

  const auto started = Clock::now();
  BenchSink sink(config.kill_at, config.trace_phases, started);
  CheckMeter meter;
  SyncOptions options;
  // A finer tick only for the kill run, so the kill lands close to the asked fraction.
  if (config.kill_at) options.progress_tick = std::chrono::milliseconds(5);
  // Phase tracing ticks every millisecond, so each phase's start is seen within about 1 ms.
  if (config.trace_phases) options.progress_tick = std::chrono::milliseconds(1);
  options.file_check = [&meter, count = config.count_check_reads](const std::filesystem::path& path,
                                                                  const ManifestFile& file,
                                                                  const std::optional<Entry>& cached, bool repair) {
    ThreadReadMeter reads;
    if (count) {
      meter.span.begin();
      reads.start();
    }
    const std::int64_t start = now_ns();
    auto result = check_local_file(path, file, cached, repair);
    meter.record(start, now_ns());
    if (count) {
      meter.content_bytes.fetch_add(reads.stop());
      meter.span.exclude(reads.own_bytes());
      meter.span.end();
    }
    return result;
  };

  const IoCounters before = process_io();
  auto result = sync_game(sink, state.http, state, "stable", config.repair ? SyncMode::Repair : SyncMode::Normal, options);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const IoCounters after = process_io();
  log::remove_sink(stderr_sink);

  nlohmann::ordered_json report;
  report["ok"] = result.has_value();
  if (!result) report["error"] = error_debug(result.error());
  report["seconds"] = seconds;
  report["version"] = result ? result->version : "";
  report["downloaded_files"] = result ? result->downloaded : 0;
  report["removed"] = result ? result->removed : 0;
  report["checks"] = meter.checks.load();
  report["check_seconds"] =
      meter.checks.load() == 0 ? 0.0 : static_cast<double>(meter.last_end.load() - meter.first_start.load()) / 1e9;
  if (config.count_check_reads) {
    report["check_content_bytes"] = meter.content_bytes.load();
    report["check_span_bytes"] = meter.span.bytes();
  }
  report["rchar"] = after.rchar - before.rchar;
  report["read_bytes"] = after.read_bytes - before.read_bytes;
  report["wchar"] = after.wchar - before.wchar;
  report["write_bytes"] = after.write_bytes - before.write_bytes;
  report["maxrss_kib"] = peak_rss_kib();
  report["events"] = sink.events();
  if (config.trace_phases) report["phases"] = sink.phases();
  return report;
}

}  // namespace dunmarra::bench
