#include "update/sync/progress_ticker.h"

#include <condition_variable>
#include <mutex>

namespace dunmarra {
namespace {

using Clock = std::chrono::steady_clock;

// Sleeps `tick`, or less when a stop is requested; the ticker never needs more than that.
void sleep_tick(std::chrono::milliseconds tick, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, tick, [] { return false; });
}

void run_ticker(std::stop_token stop, EventSink& sink, std::shared_ptr<ProgressState> progress,
                std::chrono::milliseconds tick) {
  SpeedMeter meter;
  Clock::time_point last_tick = Clock::now();
  for (;;) {
    sleep_tick(tick, stop);
    // A stop request without `done` (the process shutting down) ends the ticker the same way.
    const bool last = progress->done.load() || stop.stop_requested();
    const std::uint64_t generation = progress->generation.load();
    const std::uint64_t bytes = progress->bytesDone.load();
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - last_tick).count();
    last_tick = now;
    const std::uint64_t speed = speed_tick(meter, generation, bytes, elapsed);
    try {
      sink.emit(PROGRESS_EVENT, progress_payload_json(read_progress_payload(*progress, speed)));
    } catch (...) {
      // An event that cannot be sent is dropped; the next tick tries again.
    }
    if (last) return;
  }
}

}  // namespace

std::jthread progress_ticker(EventSink& sink, std::shared_ptr<ProgressState> progress,
                             std::chrono::milliseconds tick) {
  return std::jthread(run_ticker, std::ref(sink), std::move(progress), tick);
}

ProgressRun::ProgressRun(EventSink& sink, std::chrono::milliseconds tick)
    : progress_(std::make_shared<ProgressState>()), ticker_(progress_ticker(sink, progress_, tick)) {
  set_phase(*progress_, phase::MANIFEST, phase_message::MANIFEST, 0, 0);
}

ProgressRun::~ProgressRun() {
  progress_->done.store(true);
  ticker_.request_stop();
  if (ticker_.joinable()) ticker_.join();
}

}  // namespace dunmarra
