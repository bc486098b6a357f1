/*
 * Installs the realm's six command bodies into their slots of the table from one RealmOptions.
 */
#include "realm/realm_commands.h"

#include "realm/check_servers.h"
#include "realm/json_feeds.h"
#include "realm/news.h"
#include "realm/store_items.h"

namespace dunmarra {

void add_realm_command_bodies(CommandBodies& bodies, const RealmOptions& options) {
  // One ProbeOptions serves both check_servers and server_status's fallback, and one feed_timeout
  // serves all four document fetches.
  bodies[CommandId::CheckServers] = check_servers_body(options.probe);
  bodies[CommandId::ServerStatus] =
      server_status_body(RealmStatusOptions{.timeout = options.status_timeout, .probe = options.probe});
  bodies[CommandId::GetNews] = get_news_body(options.feed_timeout);
  bodies[CommandId::GetPromo] = get_promo_body(options.feed_timeout);
  bodies[CommandId::GetChangelog] = get_changelog_body(options.feed_timeout);
  bodies[CommandId::GetStoreItems] = get_store_items_body(options.feed_timeout);
}

}  // namespace dunmarra
