/*
 * Fetches the news file, keeps its first NEWS_MAX_ITEMS items, drops links that are not web links,
 * and answers the page. parse_news reads the array one item at a time, so items past the cut are
 * validated without being stored. serialize_news fixes the key order and writes a missing link as
 * null.
 */
#include "realm/news.h"

#include <nlohmann/json.hpp>

#include "support/json_reader.h"
#include "support/web_url.h"

namespace dunmarra {

std::expected<std::vector<NewsItem>, std::string> parse_news(std::string_view body, std::size_t keep) {
  json::Reader reader(body, FEED_MAX_NESTING);
  std::vector<NewsItem> items;
  // Where the items after the kept ones are read, each over the one before.
  NewsItem checked_only;
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(std::move(begun.error().message));
  while (true) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(std::move(more.error().message));
    if (!*more) break;
    // With keep 20, items 1 to 20 become new vector elements; item 21 and later all land in
    // checked_only. With keep 0 nothing is kept, but every item is still read.
    NewsItem& item = items.size() < keep ? items.emplace_back() : checked_only;
    // Each item starts from empty fields, whether it is a fresh element or the reused
    // checked_only.
    item = NewsItem{};
    // Built on every pass because `item` may be a different object each time.
    const json::Field fields[] = {
        {"date", json::Presence::Defaulted, json::store_into(item.date)},
        {"title", json::Presence::Defaulted, json::store_into(item.title)},
        {"body", json::Presence::Defaulted, json::store_into(item.body)},
        {"url", json::Presence::Defaulted, json::store_into(item.url)},
    };
    if (auto record = json::read_record(reader, "NewsItem", fields); !record) {
      return std::unexpected(std::move(record.error().message));
    }
  }
  // Anything but white space after the array fails the whole file.
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error().message));
  return items;
}

std::string serialize_news(const std::vector<NewsItem>& items) {
  // ordered_json keeps insertion order, so every entry reads date, title, body, url.
  nlohmann::ordered_json reply = nlohmann::ordered_json::array();
  for (const NewsItem& item : items) {
    nlohmann::ordered_json entry;
    entry["date"] = item.date;
    entry["title"] = item.title;
    entry["body"] = item.body;
    // The key is always present: a missing or removed link is written as null.
    entry["url"] = item.url ? nlohmann::ordered_json(*item.url) : nlohmann::ordered_json(nullptr);
    reply.push_back(std::move(entry));
  }
  return compact_json(reply);
}

std::expected<std::vector<NewsItem>, Error> fetch_news(const HttpClient& client, std::string_view download_base,
                                                       std::chrono::milliseconds timeout) {
  auto body = fetch_feed(client, std::string(download_base) + "/news.json", "news.json", timeout);
  if (!body) return std::unexpected(std::move(body.error()));

  // The whole file is checked, but only the items answered are kept: a broken item after the cut
  // still counts.
  auto items = parse_news(*body, NEWS_MAX_ITEMS);
  // A reader message M becomes "news.json: M".
  if (!items) return std::unexpected(Error(Error::Other{"news.json: " + items.error()}));

  // Only links that may go to the browser stay; the item itself always stays.
  for (NewsItem& item : *items) {
    // A link that fails the check becomes null in the answer; the item stays.
    if (item.url && !is_web_url(*item.url)) item.url.reset();
  }
  return std::move(*items);
}

CommandBody get_news_body(std::chrono::milliseconds timeout) {
  return [timeout](AppHandle&, AppState& state, CommandCall& call) {
    auto items = fetch_news(state.http, state.config.download_base, timeout);
    if (!items) {
      // The same error_to_ipc path as get_promo.
      call.reply.reject(error_to_ipc(std::move(items.error())));
      return;
    }
    call.reply.resolve_json(serialize_news(*items));
  };
}

}  // namespace dunmarra
