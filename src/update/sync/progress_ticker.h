#pragma once
// The thread that turns a run's ProgressState into "progress" events, about every 250 ms.
//
// Every tick: sleep, read `done`, update the speed from generation and bytesDone, emit the payload;
// the tick that read `done` as true is the last one. So every run, however short, sends at least
// one event, and one event always follows the moment the run ended. No event follows that tick.

#include <chrono>
#include <memory>
#include <thread>

#include "core/app_handle.h"
#include "update/sync/progress.h"

namespace dunmarra {

inline constexpr std::chrono::milliseconds PROGRESS_TICK{250};

// Starts the ticker. `sink` must outlive the returned thread. A stop request (the jthread's own,
// as its destructor makes) cuts the current sleep short: the ticker then makes one last tick at
// once, emits it and ends, so a run that stops its ticker right after setting `done` hands its
// reply to the page without waiting out the tick.
std::jthread progress_ticker(EventSink& sink, std::shared_ptr<ProgressState> progress,
                             std::chrono::milliseconds tick = PROGRESS_TICK);

// The progress of one run from start to end, as a scope object: creates the record, starts the
// ticker, then sets the phase "manifest" (so the generation is 1 before anything else happens).
// Its destructor is the end-of-run guard: it sets `done`, stops the ticker and waits for its last
// event, on every way out of the run.
class ProgressRun {
 public:
  explicit ProgressRun(EventSink& sink, std::chrono::milliseconds tick = PROGRESS_TICK);
  ~ProgressRun();
  ProgressRun(const ProgressRun&) = delete;
  ProgressRun& operator=(const ProgressRun&) = delete;

  ProgressState& state() { return *progress_; }
  const std::shared_ptr<ProgressState>& shared() const { return progress_; }

 private:
  std::shared_ptr<ProgressState> progress_;
  std::jthread ticker_;
};

}  // namespace dunmarra
