#pragma once
// get_news: the realm's news file from the download server (at most REALM_DOCUMENT_LIMIT bytes),
// checked whole, cut to its first NEWS_MAX_ITEMS items, with every link that is not a web link
// removed.
//
// A failure reaches the page as error_to_ipc's text (one ERROR line; network failures also the
// WARN line of from_http_error). A removed link is not a fault and is not logged.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatch.h"
#include "core/error.h"
#include "net/http_client.h"
#include "realm/feed_fetch.h"

namespace dunmarra {

inline constexpr std::size_t NEWS_MAX_ITEMS = 20;

struct NewsItem {
  std::string date;
  std::string title;
  std::string body;
  std::optional<std::string> url;

  bool operator==(const NewsItem&) const = default;
};

// The first `keep` items of a news file (an array of objects or arrays [date, title, body, url]);
// the reader's message when any item, wherever it stands, is invalid. Items after the first `keep`
// are checked one at a time and not held.
std::expected<std::vector<NewsItem>, std::string> parse_news(std::string_view body,
                                                             std::size_t keep = NEWS_MAX_ITEMS);

// [{"date":…,"title":…,"body":…,"url":…|null},…]
std::string serialize_news(const std::vector<NewsItem>& items);

// GET {download_base}/news.json, parsed, cut and with its links checked.
std::expected<std::vector<NewsItem>, Error> fetch_news(const HttpClient& client, std::string_view download_base,
                                                       std::chrono::milliseconds timeout = FEED_TIMEOUT);

CommandBody get_news_body(std::chrono::milliseconds timeout = FEED_TIMEOUT);

}  // namespace dunmarra
