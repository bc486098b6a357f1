#pragma once
// The launcher's command table: the core's own bodies plus those of the other folders (the update
// engine, play and the game settings, the realm commands). Start-up hands it to the dispatcher.

#include "core/dispatch.h"
#include "platform/opener.h"
#include "play/play.h"
#include "realm/realm_commands.h"
#include "update/launcher/check_updates.h"
#include "update/sync/sync.h"
#include "update/launcher/updater.h"

namespace dunmarra {

// The seams of the bodies, for tests; the defaults are the launcher's own.
struct CommandTableOptions {
  Opener opener = open_uri;
  SyncOptions sync;
  CheckUpdatesOptions check_updates;
  UpdaterSettings launcher_update;
  RealmOptions realm;
  PlayOptions play;
};

CommandBodies launcher_command_bodies(CommandTableOptions options = {});

}  // namespace dunmarra
