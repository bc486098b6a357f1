#pragma once
// get_store_items: the Shop tab's products. The first list built in a run is kept in AppState's
// store cache and answered from then on without a request, whatever the website does later; a
// failure leaves the cache as it was, so the next call tries the website again.
//
// Log lines (target dunmarra_launcher::commands):
//   INFO store catalog: {shown} of {accepted} products shown ({categories} categories, {with picture} with a picture)
//   WARN store catalog failed, the built-in shop list stays: {error debug form}
// A failure answers the error's English message as a plain text: the page keeps its own list and
// shows nothing of it.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "realm/feed_fetch.h"
#include "realm/store_item.h"

namespace dunmarra {

// [{"name":…,"category":…,"icon":…,"picture":…|null,"medal":…|null},…]
std::string serialize_store_items(const std::vector<StoreItem>& items);

// The cached list, or the catalog fetched, selected and cached.
std::expected<std::vector<StoreItem>, Error> get_store_items(AppState& state,
                                                             std::chrono::milliseconds timeout = FEED_TIMEOUT);

CommandBody get_store_items_body(std::chrono::milliseconds timeout = FEED_TIMEOUT);

}  // namespace dunmarra
