#pragma once
// The six realm commands for the launcher's command table, with their time limits and the probe's
// resolver as one seam.

#include <chrono>

#include "core/dispatch.h"
#include "realm/feed_fetch.h"
#include "realm/port_probe.h"
#include "realm/realm_status.h"

namespace dunmarra {

struct RealmOptions {
  // check_servers' probes and server_status's fallback probe.
  ProbeOptions probe;
  std::chrono::milliseconds status_timeout = STATUS_TIMEOUT;
  // The news, promotion, release-notes and shop catalog requests.
  std::chrono::milliseconds feed_timeout = FEED_TIMEOUT;
};

// Fills the slots of check_servers, server_status, get_news, get_promo, get_changelog and
// get_store_items.
void add_realm_command_bodies(CommandBodies& bodies, const RealmOptions& options = {});

}  // namespace dunmarra
