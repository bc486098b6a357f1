#include "app/command_table.h"

#include <utility>

#include "update/update_game.h"

namespace dunmarra {

CommandBodies launcher_command_bodies(CommandTableOptions options) {
  CommandBodies bodies = core_command_bodies(std::move(options.opener));
  bodies[CommandId::UpdateGame] = update_game_command(std::move(options.sync));
  return bodies;
}

}  // namespace dunmarra
