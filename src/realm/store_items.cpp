/*
 * Answers the Shop tab's request for products. get_store_items answers from AppState's store cache
 * when it holds a list; otherwise it fetches the catalog, selects the products, logs a summary and
 * stores the selection in the cache. get_store_items_body wraps that call as a command body: it
 * resolves the reply with the JSON array from serialize_store_items, or rejects it with the
 * error's message. The cache is reached only through its lock, and a broken lock counts as an
 * empty cache that is never written.
 */
#include "realm/store_items.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "realm/store_catalog.h"

namespace dunmarra {
namespace {

// An absent picture or medal becomes JSON null, so every entry carries all five keys.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// A copy of the cached list; nullopt when there is none or the cache's lock is broken (then the
// website is asked as if nothing were cached).
std::optional<std::vector<StoreItem>> cached_items(StoreCache& cache) {
  auto guard = cache.lock();
  // A cache that holds an empty optional has never been filled; an empty list that was stored
  // still counts as cached.
  if (guard.broken() || !guard->has_value()) return std::nullopt;
  return **guard;
}

void cache_items(StoreCache& cache, const std::vector<StoreItem>& items) {
  auto guard = cache.lock();
  // With a broken lock nothing is stored, but the caller still gets its items.
  if (!guard.broken()) *guard = items;
}

}  // namespace

std::string serialize_store_items(const std::vector<StoreItem>& items) {
  // Built as an array from the start, so an empty list is written as "[]" rather than null.
  nlohmann::ordered_json reply = nlohmann::ordered_json::array();
  for (const StoreItem& item : items) {
    // ordered_json keeps the insertion order, so the keys come out as name, category, icon,
    // picture, medal.
    nlohmann::ordered_json entry;
    entry["name"] = item.name;
    entry["category"] = item.category;
    entry["icon"] = item.icon;
    entry["picture"] = optional_json(item.picture);
    entry["medal"] = optional_json(item.medal);
    reply.push_back(std::move(entry));
  }
  return compact_json(reply);
}

std::expected<std::vector<StoreItem>, Error> get_store_items(AppState& state, std::chrono::milliseconds timeout) {
  if (auto cached = cached_items(state.store_cache)) return std::move(*cached);

  // The cache lock is not held across the request: two first calls both fetch, the later one's
  // list stays.
  auto catalog = fetch_store_catalog(state.http, state.config.website_base, timeout);
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  auto selection = select_products(*catalog);
  if (!selection) return std::unexpected(std::move(selection.error()));

  // Counted only for the log line below.
  const auto with_picture = std::count_if(selection->shown.begin(), selection->shown.end(),
                                          [](const StoreItem& item) { return item.picture.has_value(); });
  log::info(log::target::COMMANDS,
            fmt::format("store catalog: {} of {} products shown ({} categories, {} with a picture)",
                        selection->shown.size(), selection->accepted, selection->categories, with_picture));
  // Stored only after both the fetch and the selection succeeded: each failure returns above and
  // leaves the cache as it was.
  cache_items(state.store_cache, selection->shown);
  return std::move(selection->shown);
}

CommandBody get_store_items_body(std::chrono::milliseconds timeout) {
  return [timeout](AppHandle&, AppState& state, CommandCall& call) {
    auto items = get_store_items(state, timeout);
    if (!items) {
      log::warn(log::target::COMMANDS,
                fmt::format("store catalog failed, the built-in shop list stays: {}", error_debug(items.error())));
      // The page gets only the plain message; the debug form goes to the log alone.
      call.reply.reject(error_message(items.error()));
      return;
    }
    call.reply.resolve_json(serialize_store_items(*items));
  };
}

}  // namespace dunmarra
