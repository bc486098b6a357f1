#pragma once
// The page's web process may end under the window (a crash in the engine, its memory limit): the
// shell loads the page again each time. A page that keeps killing its process would loop for ever,
// so a few ends close together make the launcher stop instead. Main thread only.

#include <chrono>
#include <deque>
#include <string>

namespace dunmarra {

struct WebProcessEndLimit {
  int count = 3;                                    // this many ends…
  std::chrono::steady_clock::duration window = std::chrono::minutes(1);  // …within this span stop it
};

class WebProcessEnds {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WebProcessEnds(WebProcessEndLimit limit = {}) : limit_(limit) {}

  // Counts an end at `now`. True when it is the limit's count-th end within the window: the
  // launcher stops rather than loading the page again.
  bool record(Clock::time_point now);

  // The stop's sentence, e.g. "the page's web process ended 3 times within 60 seconds".
  std::string limit_text() const;

 private:
  WebProcessEndLimit limit_;
  std::deque<Clock::time_point> recent_;  // the ends inside the window, oldest first
};

}  // namespace dunmarra
