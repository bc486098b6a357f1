#include "core/dispatch.h"

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace dunmarra {
namespace {

struct NamedCommand {
  std::string_view name;
  CommandId id;
  bool async;
};

// Grouped by name length so a call is matched by one length test and at most four comparisons.
constexpr NamedCommand COMMANDS[] = {
    {"play", CommandId::Play, true},
    {"get_info", CommandId::GetInfo, false},
    {"get_news", CommandId::GetNews, true},
    {"open_url", CommandId::OpenUrl, false},
    {"get_promo", CommandId::GetPromo, true},
    {"open_logs", CommandId::OpenLogs, false},
    {"set_channel", CommandId::SetChannel, false},
    {"update_game", CommandId::UpdateGame, true},
    {"set_language", CommandId::SetLanguage, false},
    {"server_status", CommandId::ServerStatus, true},
    {"get_changelog", CommandId::GetChangelog, true},
    {"check_servers", CommandId::CheckServers, true},
    {"check_updates", CommandId::CheckUpdates, true},
    {"set_after_start", CommandId::SetAfterStart, false},
    {"get_store_items", CommandId::GetStoreItems, true},
    {"open_game_folder", CommandId::OpenGameFolder, false},
    {"get_game_settings", CommandId::GetGameSettings, false},
    {"save_game_settings", CommandId::SaveGameSettings, false},
    {"check_launcher_update", CommandId::CheckLauncherUpdate, true},
};
static_assert(std::size(COMMANDS) == COMMAND_COUNT);

const NamedCommand& named(CommandId id) {
  for (const auto& command : COMMANDS) {
    if (command.id == id) return command;
  }
  return COMMANDS[0];
}

void run_body(const CommandBody& body, AppHandle& app, AppState& state, CommandCall& call) {
  if (!body) {
    call.reply.reject(std::string(call.name) + " is not available in this build");
    return;
  }
  // Synchronous bodies run inside the window's C callbacks, where an escaping exception would end the
  // process; asynchronous ones would leave the page waiting. Either way the call gets an answer.
  try {
    body(app, state, call);
  } catch (const std::exception& failure) {
    call.reply.reject(error_to_ipc(Error::Other{call.name + " failed: " + failure.what()}));
  } catch (...) {
    call.reply.reject(error_to_ipc(Error::Other{call.name + " failed"}));
  }
  // A body answers every call it is given; one that did not (a fault) must not leave the page's
  // promise pending for ever.
  if (!call.reply.answered()) call.reply.reject(error_to_ipc(Error::Other{call.name + " ended without an answer"}));
}

}  // namespace

void Reply::resolve(const nlohmann::json& value) { resolve_json(compact_json(value)); }

std::optional<CommandId> match_command(std::string_view name) {
  if (name.size() < 4 || name.size() > 21) return std::nullopt;
  for (const auto& command : COMMANDS) {
    if (command.name.size() == name.size() && command.name == name) return command.id;
  }
  return std::nullopt;
}

std::string_view command_name(CommandId id) { return named(id).name; }

bool is_async_command(CommandId id) { return named(id).async; }

bool invoke_handler(AppHandle& app, AppState& state, const CommandBodies& bodies, CommandCall&& call) {
  auto id = match_command(call.name);
  if (!id) return false;
  const CommandBody& body = bodies[*id];
  if (!is_async_command(*id)) {
    run_body(body, app, state, call);
    return true;
  }
  // The task owns the call and a copy of its body; nothing waits for it or cancels it. AppHandle and
  // AppState outlive the task (the pool is the last member of AppState and ends its tasks first).
  state.tasks->spawn([&app, &state, body, call = std::move(call)]() mutable { run_body(body, app, state, call); });
  return true;
}

}  // namespace dunmarra
