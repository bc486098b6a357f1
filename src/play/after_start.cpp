/*
 * Carries out the player's after_start choice; for "close" a task on the pool sleeps, hides the
 * window and ends the process, so the caller returns at once.
 */
#include "play/after_start.h"

#include <thread>

#include "platform/log.h"

namespace dunmarra {

void close_after_start(AppHandle& app, std::chrono::milliseconds delay, const ReportInFlight& report,
                       std::chrono::milliseconds report_limit) {
  std::this_thread::sleep_for(delay);
  // For the player the launcher is gone now; only an upload still on its way keeps the process.
  if (auto window = app.main_window()) window->hide();
  if (report.valid()) report.wait_for(report_limit);
  app.exit_if_hidden(0);
}

void apply_after_start(std::string_view after_start, AppHandle& app, TaskPool& tasks, std::chrono::milliseconds delay,
                       ReportInFlight report, std::chrono::milliseconds report_limit) {
  if (after_start == "keep") return;
  if (after_start == "close") {
    log::info(log::target::COMMANDS, "closing the launcher (after_start = close)");
    // app is captured by reference and must outlive the task; the report future is moved into the
    // task.
    tasks.spawn([&app, delay, report = std::move(report), report_limit] {
      close_after_start(app, delay, report, report_limit);
    });
    return;
  }
  if (auto window = app.main_window()) window->minimize();
}

}  // namespace dunmarra
