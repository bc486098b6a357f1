/*
 * Fills the dispatcher's body table for the commands answered locally. Most take one required
 * string argument through with_string, which rejects a bad call before the command runs; the two
 * folder commands take no argument.
 */
#include "core/arguments.h"
#include "core/dispatch.h"
#include "core/local_commands.h"

namespace dunmarra {
namespace {

// A body whose one page argument is a required string.
CommandBody with_string(std::string_view key, std::function<void(AppState&, const std::string&, Reply&)> run) {
  // The argument is read and checked before run, so a missing or non-string value is rejected with
  // the invalid-arguments text and run never sees it.
  return [key, run = std::move(run)](AppHandle&, AppState& state, CommandCall& call) {
    auto value = string_argument(call.args_json, key, call.name);
    if (!value) {
      call.reply.reject(std::move(value.error()));
      return;
    }
    run(state, *value, call.reply);
  };
}

}  // namespace

CommandBodies core_command_bodies(Opener opener) {
  CommandBodies bodies;
  bodies[CommandId::GetInfo] = [](AppHandle&, AppState& state, CommandCall& call) { get_info(state, call.reply); };
  bodies[CommandId::SetChannel] = with_string("channel", set_channel);
  bodies[CommandId::SetLanguage] = with_string("value", set_language);
  bodies[CommandId::SetAfterStart] = with_string("value", set_after_start);
  // Each lambda holds its own copy of opener, so the table does not depend on the argument's
  // lifetime.
  bodies[CommandId::OpenUrl] = with_string("url", [opener](AppState&, const std::string& url, Reply& reply) {
    open_url(opener, url, reply);
  });
  bodies[CommandId::OpenLogs] = [opener](AppHandle&, AppState& state, CommandCall& call) {
    open_folder(opener, state.log_dir, call.reply);
  };
  bodies[CommandId::OpenGameFolder] = [opener](AppHandle&, AppState& state, CommandCall& call) {
    open_folder(opener, state.game_dir, call.reply);
  };
  return bodies;
}

}  // namespace dunmarra
