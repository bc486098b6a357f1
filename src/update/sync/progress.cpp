/*
 * Maintains the shared progress record and turns it into the "progress" event. The sync run calls
 * set_phase and the counter helpers. One ticker tick is speed_tick for the smoothed speed, then
 * read_progress_payload for a snapshot, then progress_payload_json for its text.
 */
#include "update/sync/progress.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace dunmarra {

void ProgressState::take_back_bytes(std::uint64_t count) {
  std::uint64_t current = bytesDone.load();
  // On failure, compare_exchange_weak reloads `current` with the value another thread stored, or
  // with the same value after a spurious failure, and the subtraction is retried. For example, 100
  // taken back by 150 stores 0.
  while (!bytesDone.compare_exchange_weak(current, current > count ? current - count : 0)) {
  }
}

void set_phase(ProgressState& progress, std::string_view phase_word, std::string_view message,
               std::uint64_t files_total, std::uint64_t bytes_total) {
  {
    auto texts = progress.texts.lock();
    if (!texts.broken()) *texts = PhaseTexts{std::string(phase_word), std::string(message)};
  }
  progress.filesDone.store(0);
  progress.bytesDone.store(0);
  progress.filesTotal.store(files_total);
  progress.bytesTotal.store(bytes_total);
  progress.generation.fetch_add(1);
}

std::string progress_payload_json(const ProgressPayload& payload) {
  nlohmann::ordered_json json;
  json["phase"] = payload.phase;
  json["message"] = payload.message;
  json["filesDone"] = payload.filesDone;
  json["filesTotal"] = payload.filesTotal;
  json["bytesDone"] = payload.bytesDone;
  json["bytesTotal"] = payload.bytesTotal;
  json["speed"] = payload.speed;
  return compact_json(json);
}

std::uint64_t saturating_speed(double bytes_per_second) {
  if (!(bytes_per_second > 0)) return 0;  // negative and NaN alike
  // 2^64 is exactly representable; every double below it converts without overflow.
  constexpr double limit = 18446744073709551616.0;
  if (bytes_per_second >= limit) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes_per_second);
}

std::uint64_t speed_tick(SpeedMeter& meter, std::uint64_t generation, std::uint64_t bytes_done,
                         double elapsed_seconds) {
  // The clamp keeps a zero or negative interval from dividing by zero or giving a negative sample.
  const double elapsed = std::max(elapsed_seconds, 0.001);
  std::uint64_t new_bytes = 0;
  double old_speed = 0;
  if (generation == meter.generation_seen) {
    new_bytes = bytes_done >= meter.baseline ? bytes_done - meter.baseline : 0;
    old_speed = meter.smoothed;
  } else {
    // A phase began since the last tick: its bytes all count as new.
    meter.generation_seen = generation;
    new_bytes = bytes_done;
  }
  const double sample = static_cast<double>(new_bytes) / elapsed;
  // Example: an old speed of 1000 B/s and a sample of 2000 give 0.2×2000 + 0.8×1000 = 1200.
  meter.smoothed = old_speed == 0 ? sample : 0.2 * sample + 0.8 * old_speed;
  // The baseline follows bytes_done even when it fell, so the next sample counts only the bytes
  // added after this tick.
  meter.baseline = bytes_done;
  return saturating_speed(meter.smoothed);
}

ProgressPayload read_progress_payload(ProgressState& progress, std::uint64_t speed) {
  ProgressPayload payload;
  {
    auto texts = progress.texts.lock();
    if (!texts.broken()) {
      payload.phase = texts->phase;
      payload.message = texts->message;
    }
  }
  payload.speed = payload.phase == phase::DOWNLOADING ? speed : 0;
  payload.filesDone = progress.filesDone.load();
  payload.filesTotal = progress.filesTotal.load();
  payload.bytesDone = progress.bytesDone.load();
  payload.bytesTotal = progress.bytesTotal.load();
  return payload;
}

}  // namespace dunmarra
