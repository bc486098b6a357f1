#pragma once
// update_game {repair}: the page's command to bring the game folder up to date (repair false) or
// to verify and repair every game file (repair true). A thin guard around sync_game: the busy lock
// (only tried: held by another command → Busy), then the game must not run (GameRunning), then the
// channel as set now, then the run. The reply is UpdateResult as compact JSON, or error_to_ipc's
// text (which writes the ERROR line); the command writes no log line of its own.
//
// The busy lock is released just before the reply is handed over, on every way out, so a page that
// calls again as soon as it has the answer finds the lock free.

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/command_call.h"
#include "core/dispatch.h"
#include "update/sync/sync.h"

namespace dunmarra {

// The body once the arguments are read. Runs on a task thread and blocks for the whole run.
void update_game(EventSink& events, AppState& state, bool repair, Reply& reply, const SyncOptions& options = {});

// The command as the dispatcher runs it: reads the required boolean "repair" (missing or of another
// type: the bridge's invalid-arguments text, and nothing else happens), then update_game.
CommandBody update_game_command(SyncOptions options = {});

}  // namespace dunmarra
