/*
 * Answers the page's update_game command by running sync_game under the busy lock. Exceptions are
 * turned into errors before they reach the reply. update_game_command reads the repair flag from
 * the call's JSON and then runs update_game. update_game takes the lock, checks that the game is
 * not running, reads the channel, runs the guarded sync and answers. On every way out it releases
 * the lock before rejecting or resolving, so each path is written out step by step rather than
 * left to a scope guard.
 */
#include "update/sync/update_game.h"

#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/arguments.h"
#include "core/error.h"
#include "core/game_running.h"
#include "core/settings.h"

namespace dunmarra {
namespace {

// The JSON key of the boolean that chooses SyncMode::Repair over SyncMode::Normal.
constexpr std::string_view REPAIR_ARGUMENT = "repair";

// The run, with an escaped exception turned into a failure: the page must get an answer.
std::expected<UpdateResult, Error> guarded_sync(EventSink& events, AppState& state, std::string_view channel,
                                                SyncMode mode, const SyncOptions& options) {
  try {
    return sync_game(events, state.http, state, channel, mode, options);
  } catch (const std::exception& e) {
    return std::unexpected(Error::Other{fmt::format("update task failed: {}", e.what())});
  } catch (...) {
    return std::unexpected(Error::Other{"update task failed: unknown exception"});
  }
}

}  // namespace

void update_game(EventSink& events, AppState& state, bool repair, Reply& reply, const SyncOptions& options) {
  // The lock is only tried, never waited on. A second update_game or another holder makes this
  // call fail at once with Busy.
  auto busy = state.busy.try_acquire();
  if (!busy) {
    reply.reject(error_to_ipc(Error::Busy{}));
    return;
  }
  if (is_game_running(state)) {
    // The failure text is built while the lock is still held, so that releasing the lock and
    // handing over the reply are the only steps left.
    std::string failure = error_to_ipc(Error::GameRunning{});
    busy->release();
    reply.reject(std::move(failure));
    return;
  }
  // The run uses this one copy for its whole length, so a channel change during the run does not
  // affect it.
  const std::string channel = current_channel(state);
  auto result = guarded_sync(events, state, channel, repair ? SyncMode::Repair : SyncMode::Normal, options);
  if (!result) {
    // error_to_ipc takes the error by value, so it is moved out of the failed result.
    std::string failure = error_to_ipc(std::move(result.error()));
    busy->release();
    reply.reject(std::move(failure));
    return;
  }
  // Released before resolve_json, like the failure paths, so a page that calls again as soon as it
  // has the answer does not get Busy.
  busy->release();
  reply.resolve_json(update_result_json(*result));
}

CommandBody update_game_command(SyncOptions options) {
  // The options are moved into the lambda once and passed by const reference to every call the
  // dispatcher makes.
  return [options = std::move(options)](AppHandle& app, AppState& state, CommandCall& call) {
    // The argument is read inside the body, so a bad or missing "repair" is answered from the
    // command's own task.
    auto repair = bool_argument(call.args_json, REPAIR_ARGUMENT, call.name);
    if (!repair) {
      call.reply.reject(std::move(repair.error()));
      return;
    }
    update_game(app, state, *repair, call.reply, options);
  };
}

}  // namespace dunmarra
