#pragma once
// What the launcher does once the game is up, as the player set it (after_start):
//   "keep"      nothing;
//   "close"     the window goes away CLOSE_DELAY after the start (hidden) and the launcher ends
//               with exit code 0, leaving the game running; a log report this play started and
//               still uploading is let finish first in the background (at most for its own time
//               limit), since ending the process would cut the upload off and the report would
//               never get through for players who close. A player who brings the window back
//               meanwhile (a later start shows it) keeps the launcher: the close is off for this run;
//   otherwise   the window is minimized ("minimize" and any unknown value).
// A window that is gone is left alone, and a failure of the window is ignored.
//
// Log line (target dunmarra_launcher::commands):
//   INFO closing the launcher (after_start = close)

#include <chrono>
#include <future>
#include <string_view>

#include "core/app_handle.h"
#include "support/task_pool.h"

namespace dunmarra {

inline constexpr std::chrono::milliseconds CLOSE_DELAY{400};

// Ready once the log report started by the same play has ended (valid only when one was started).
using ReportInFlight = std::shared_future<void>;

// The delayed exit's body: sleeps `delay`, hides the window "main" when it exists, waits for
// `report` when there is one (at most `report_limit`), then ends the application with exit code 0
// unless the window is on the screen again (AppHandle::exit_if_hidden).
void close_after_start(AppHandle& app, std::chrono::milliseconds delay, const ReportInFlight& report,
                       std::chrono::milliseconds report_limit);

// Applies `after_start`; "close" runs close_after_start as a detached task on `tasks`.
void apply_after_start(std::string_view after_start, AppHandle& app, TaskPool& tasks, std::chrono::milliseconds delay,
                       ReportInFlight report, std::chrono::milliseconds report_limit);

}  // namespace dunmarra
