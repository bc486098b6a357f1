#pragma once
// The progress record of one sync run and the "progress" event made from it.
//
// The run writes the record (phase changes under a lock, counters by lock-free atomics) and never
// waits for the reader; the ticker (progress_ticker.h) reads it every 250 ms and emits the event.
// The pieces of a tick are pure functions here so that their arithmetic is testable without a
// clock or a thread.

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "support/poison_mutex.h"

namespace dunmarra {

// Phase words and their messages, exact texts the page recognises and translates. The ellipsis is
// the single character U+2026.
namespace phase {
inline constexpr std::string_view MANIFEST = "manifest";
inline constexpr std::string_view CHECKING = "checking";
inline constexpr std::string_view DOWNLOADING = "downloading";
inline constexpr std::string_view FINISHING = "finishing";
inline constexpr std::string_view DONE = "done";
}  // namespace phase

namespace phase_message {
inline constexpr std::string_view MANIFEST = "Checking for updates\u2026";
inline constexpr std::string_view CHECKING = "Checking game files\u2026";
inline constexpr std::string_view REPAIRING = "Verifying all game files\u2026";
inline constexpr std::string_view DOWNLOADING = "Downloading updates\u2026";
inline constexpr std::string_view FINISHING = "Finishing\u2026";
inline constexpr std::string_view DONE = "Ready to play";
}  // namespace phase_message

inline constexpr std::string_view PROGRESS_EVENT = "progress";

struct PhaseTexts {
  std::string phase;
  std::string message;
};

// One per sync run, shared (std::shared_ptr) by the run and its ticker. Starts as phase
// "manifest", "Checking for updates…", all counters 0, generation 0, done false.
//
// The counters are per phase: set_phase resets the done counts. Writers add with the helpers
// below; the ticker only loads.
struct ProgressState {
  PoisonMutex<PhaseTexts> texts{PhaseTexts{std::string(phase::MANIFEST), std::string(phase_message::MANIFEST)}};
  std::atomic<std::uint64_t> filesDone{0};
  std::atomic<std::uint64_t> filesTotal{0};
  std::atomic<std::uint64_t> bytesDone{0};
  std::atomic<std::uint64_t> bytesTotal{0};
  // + 1 at every set_phase: the ticker tells a new phase by it, not by the phase word.
  std::atomic<std::uint64_t> generation{0};
  // Set once, when the run ends by any path; the ticker's next tick is its last.
  std::atomic<bool> done{false};

  void add_files(std::uint64_t count) { filesDone.fetch_add(count); }
  void add_bytes(std::uint64_t count) { bytesDone.fetch_add(count); }
  // Takes `count` back out of bytesDone, stopping at 0, without losing additions made by other
  // downloads in between (a compare-and-swap loop).
  void take_back_bytes(std::uint64_t count);
};

// Replaces phase and message (kept as they were when the lock is broken), resets filesDone and
// bytesDone to 0, stores the totals, then advances the generation. Never fails.
void set_phase(ProgressState& progress, std::string_view phase_word, std::string_view message,
               std::uint64_t files_total, std::uint64_t bytes_total);

// The payload of the "progress" event.
struct ProgressPayload {
  std::string phase;
  std::string message;
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::uint64_t speed = 0;  // bytes per second; 0 in every phase but "downloading"

  bool operator==(const ProgressPayload&) const = default;
};

// Compact JSON with the keys in the order phase, message, filesDone, filesTotal, bytesDone,
// bytesTotal, speed; numbers as plain integers; non-ASCII as UTF-8.
std::string progress_payload_json(const ProgressPayload& payload);

// The download speed as the ticker smooths it over one phase.
struct SpeedMeter {
  std::uint64_t baseline = 0;  // the bytes already taken into the speed
  double smoothed = 0;         // bytes per second
  // The generation of the last tick; the largest value makes the first tick a phase change.
  std::uint64_t generation_seen = std::numeric_limits<std::uint64_t>::max();
};

// One tick of the speed: `generation` and `bytes_done` as read this tick, `elapsed_seconds` since
// the last tick (below 0.001 counts as 0.001). A new generation restarts from 0; a first sample,
// or one after a speed of exactly 0, is taken whole, later ones smoothed 0.2 new : 0.8 old. A
// bytes figure below the baseline (a failed attempt taking its bytes back) is a sample of 0.
// Returns the smoothed speed as a whole number of bytes per second.
std::uint64_t speed_tick(SpeedMeter& meter, std::uint64_t generation, std::uint64_t bytes_done,
                         double elapsed_seconds);

// The fraction dropped; negative or NaN gives 0 and anything beyond the 64-bit range the largest
// value, so the conversion never overflows.
std::uint64_t saturating_speed(double bytes_per_second);

// The payload as the record stands now: texts under the lock ("" for both when it is broken), the
// counters loaded once each, and `speed` only in the phase "downloading".
ProgressPayload read_progress_payload(ProgressState& progress, std::uint64_t speed);

}  // namespace dunmarra
