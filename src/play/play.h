#pragma once
// play {language}: the page's Start button. In one task, holding the busy lock from its first step
// to its reply:
//   1. the busy lock, only tried (held by another command: Busy);
//   2. the game must not run (GameRunning);
//   3. the same update update_game runs, in normal mode; when it fails for a network or signature
//      reason (Offline, Http, BadSignature) and a complete installation exists, that version starts
//      instead, with the update's failure as the reply's warning, and a missing Server.ini is
//      written again from the index's server host; any other failure ends the command;
//   4. the log report of an unclean previous run, uploaded by a detached task play never waits for;
//   5. the language: the page's when it is a known one, else the saved one, else "en";
//   6. the game's start; 7. its record and exit watcher; 8. keep, close or minimize;
//   9. the lock released, then the reply PlayResult {version, warning, warningError}.
// A failure anywhere is the page's error value from error_to_ipc (its ERROR line included), sent
// after the lock was released.
//
// Log lines (target dunmarra_launcher::commands):
//   WARN update failed ({update error, debug form}); starting installed version {version}
//   INFO log report: the last run did not end cleanly, sending the end of {source} ({bytes} bytes)
// and (target dunmarra_launcher::sync) WARN could not write Server.ini: {message}

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/command_call.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "play/after_start.h"
#include "play/log_report.h"
#include "update/sync/sync.h"

namespace dunmarra {

inline constexpr std::string_view FALLBACK_LANGUAGE = "en";

struct PlayOptions {
  SyncOptions sync;
  LogReportOptions report;
  std::chrono::milliseconds close_delay = CLOSE_DELAY;
};

struct PlayResult {
  std::string version;
  // The update's failure when the installed version was started instead of an update.
  std::optional<Error> warning;
};

// {"version":…,"warning":…,"warningError":…}: warning is the failure's English message followed by
// " Starting the installed version.", warningError its error value; both null after an update.
std::string play_result_json(const PlayResult& result);

// The update failures after which the installed version is started: Offline, Http and BadSignature.
bool is_soft_update_failure(const Error& error);

// The language handed to the game: `requested` when it is one of en, tr, nl, es; else `saved`
// when it is not empty (taken as it is); else FALLBACK_LANGUAGE.
std::string choose_game_language(const std::optional<std::string>& requested, std::string_view saved);

// The whole flow. Blocks on the update; returns once the game runs (never waits for the game, the
// upload or the exit). The busy lock is free again when it returns.
std::expected<PlayResult, Error> launch_game(AppHandle& app, AppState& state, const std::optional<std::string>& language,
                                             const PlayOptions& options = {});

// The command as the dispatcher runs it: the optional text "language" (another type: the bridge's
// invalid-arguments text, and nothing else happens), then launch_game and the reply.
CommandBody play_command(PlayOptions options = {});

}  // namespace dunmarra
