/*
 * Builds the launcher's command table: it starts from the core's bodies, then sets each launcher
 * command's body from its option, and adds the realm bodies through a helper.
 */
#include "app/command_table.h"

#include <utility>

#include "game_settings/game_settings_commands.h"
#include "update/launcher/launcher_update.h"
#include "update/sync/update_game.h"

namespace dunmarra {

CommandBodies launcher_command_bodies(CommandTableOptions options) {
  CommandBodies bodies = core_command_bodies(std::move(options.opener));
  // Each assignment replaces any body the core already held under that id.
  bodies[CommandId::UpdateGame] = update_game_command(std::move(options.sync));
  bodies[CommandId::CheckUpdates] = check_updates_body(std::move(options.check_updates));
  bodies[CommandId::CheckLauncherUpdate] = check_launcher_update_body(std::move(options.launcher_update));
  add_realm_command_bodies(bodies, options.realm);
  bodies[CommandId::GetGameSettings] = get_game_settings_body();
  bodies[CommandId::SaveGameSettings] = save_game_settings_body();
  bodies[CommandId::Play] = play_command(std::move(options.play));
  return bodies;
}

}  // namespace dunmarra
