#pragma once
// invoke_handler: the one door through which the page reaches the core. It matches the nineteen
// command names exactly, runs the nine synchronous commands in place on the calling (main) thread,
// and moves each asynchronous one into a task of its own on AppState's task pool.
//
// Bodies that live in other folders (update, play, realm) are plugged into a CommandBodies table
// by the application's wiring, so the core does not depend on them; an empty slot answers that the
// command is not available in this build.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/app_state.h"
#include "core/command_call.h"
#include "platform/opener.h"

namespace dunmarra {

enum class CommandId {
  CheckLauncherUpdate,
  CheckServers,
  CheckUpdates,
  GetChangelog,
  GetGameSettings,
  GetInfo,
  GetNews,
  GetPromo,
  GetStoreItems,
  OpenGameFolder,
  OpenLogs,
  OpenUrl,
  Play,
  SaveGameSettings,
  ServerStatus,
  SetAfterStart,
  SetChannel,
  SetLanguage,
  UpdateGame,
};
inline constexpr std::size_t COMMAND_COUNT = 19;

// The command of exactly this name (byte for byte), or nullopt.
std::optional<CommandId> match_command(std::string_view name);
std::string_view command_name(CommandId id);
bool is_async_command(CommandId id);

// A body: reads its own arguments from call.args_json (see arguments.h) and answers call.reply.
// Synchronous bodies run on the main thread; asynchronous ones on a task-pool thread.
using CommandBody = std::function<void(AppHandle& app, AppState& state, CommandCall& call)>;

struct CommandBodies {
  std::array<CommandBody, COMMAND_COUNT> slots;
  CommandBody& operator[](CommandId id) { return slots[static_cast<std::size_t>(id)]; }
  const CommandBody& operator[](CommandId id) const { return slots[static_cast<std::size_t>(id)]; }
};

// The bodies the core itself has: get_info, the set_ commands, open_url, open_logs, open_game_folder.
// `opener` hands links and folders to the desktop (a seam for tests).
CommandBodies core_command_bodies(Opener opener = open_uri);

// True when the name is one of the nineteen: the call is then answered (now or by its task). False
// otherwise: the call is left unanswered for the shell's own not-found text.
bool invoke_handler(AppHandle& app, AppState& state, const CommandBodies& bodies, CommandCall&& call);

}  // namespace dunmarra
