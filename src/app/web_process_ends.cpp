#include "app/web_process_ends.h"

#include <fmt/format.h>

namespace dunmarra {

bool WebProcessEnds::record(Clock::time_point now) {
  // An end exactly one window after an earlier one no longer counts with it.
  while (!recent_.empty() && now - recent_.front() >= limit_.window) recent_.pop_front();
  recent_.push_back(now);
  return static_cast<int>(recent_.size()) >= limit_.count;
}

std::string WebProcessEnds::limit_text() const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit_.window).count();
  return fmt::format("the page's web process ended {} times within {} seconds", limit_.count, seconds);
}

}  // namespace dunmarra
