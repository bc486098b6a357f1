// Every realm document has the shop catalog's size limit: news.json, promo.json, the release notes
// and the website's status answer are refused over 1 MiB, whether the server announces the length
// or lets the body grow.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "realm/fetch_body.h"
#include "realm/json_feeds.h"
#include "realm/news.h"
#include "realm/realm_status.h"
#include "realm_test_kit.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

// `json` followed by spaces up to `size` bytes.
std::string padded(std::string_view json, std::size_t size) {
  std::string body(json);
  body.resize(size, ' ');
  return body;
}

// A document's size outcomes: its answer for a body of exactly the limit, and how its failure
// carries an Other error's text.
struct Feed {
  std::string name;  // the document's name in its errors
  std::string path;
  std::string small_body;
  std::function<test::CommandAnswer(AppState&)> run;
  std::function<test::CommandAnswer(const std::string& other_text)> refused;
  test::CommandAnswer accepted;
};

test::CommandAnswer ipc_other(const std::string& text) {
  return test::rejected(fmt::format(R"({{"args":{{}},"code":"other","message":{}}})", nlohmann::json(text).dump()));
}

class FeedLimits : public ::testing::Test {
 protected:
  std::vector<Feed> feeds() const {
    const auto run = [](CommandBody body, std::string name) {
      return [body = std::move(body), name = std::move(name)](AppState& state) {
        return test::run_command(body, state, name);
      };
    };
    // No server host is known: a refused status answer shows as "unknown" (the fallback).
    const std::string unknown = R"({"state":"unknown","players":null})";
    return {
        {"news.json", "/news.json", R"([{"title":"Siege"}])", run(get_news_body(), "get_news"), ipc_other,
         test::resolved(R"([{"date":"","title":"Siege","body":"","url":null}])")},
        {"promo.json", "/promo.json", R"({"shop":{}})", run(get_promo_body(), "get_promo"), ipc_other,
         test::resolved(R"({"shop":{}})")},
        {"changelog.json", "/stable/changelog.json", "[]", run(get_changelog_body(), "get_changelog"),
         [](const std::string& text) { return test::rejected(text); }, test::resolved("[]")},
        {"status", "/api/status", R"({"online":true})", run(server_status_body(), "server_status"),
         [unknown](const std::string&) { return test::resolved(unknown); },
         test::resolved(R"({"state":"online","players":null})")},
    };
  }

  test::LogCapture log;
  test::LoopbackServer server;
  test::TempFolder root;
  std::unique_ptr<AppState> state = test::make_state(root, {}, server.base_url(), server.base_url());
};

TEST_F(FeedLimits, every_document_is_refused_over_one_mebibyte_announced_or_not) {
  struct Case {
    std::string what;
    std::function<test::ScriptedResponse(const Feed&)> response;
    std::function<test::CommandAnswer(const Feed&)> answer;
  };
  const auto over_text = [](const Feed& feed, std::string_view how) { return fmt::format("{}: {}", feed.name, how); };
  const Case cases[] = {
      {"exactly the limit, unannounced",
       [](const Feed& feed) {
         return test::ScriptedResponse{.body = padded(feed.small_body, REALM_DOCUMENT_LIMIT), .chunk_size = 65536,
                                       .omit_content_length = true};
       },
       [](const Feed& feed) { return feed.accepted; }},
      {"one byte over, announced",
       [](const Feed& feed) { return test::ScriptedResponse{.body = padded(feed.small_body, REALM_DOCUMENT_LIMIT + 1)}; },
       [&](const Feed& feed) { return feed.refused(over_text(feed, "1048577 bytes is over the limit")); }},
      {"a huge length announced, a small body sent",
       [](const Feed& feed) {
         return test::ScriptedResponse{.body = feed.small_body, .content_length = 20'000'000'000};
       },
       [&](const Feed& feed) { return feed.refused(over_text(feed, "20000000000 bytes is over the limit")); }},
      {"one byte over, unannounced",
       [](const Feed& feed) {
         return test::ScriptedResponse{.body = padded(feed.small_body, REALM_DOCUMENT_LIMIT + 1), .chunk_size = 4096,
                                       .omit_content_length = true};
       },
       [&](const Feed& feed) { return feed.refused(over_text(feed, "more than 1048576 bytes")); }},
      {"20 MiB, unannounced",
       [](const Feed& feed) {
         return test::ScriptedResponse{.body = padded(feed.small_body, 20 << 20), .chunk_size = 65536,
                                       .omit_content_length = true};
       },
       [&](const Feed& feed) { return feed.refused(over_text(feed, "more than 1048576 bytes")); }},
  };
  for (const Feed& feed : feeds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(feed.name + ", " + c.what);
      server.respond(feed.path, c.response(feed));
      EXPECT_EQ(feed.run(*state), c.answer(feed));
    }
  }
  // Refusals of our own are not network failures: no "http error" warning.
  for (const test::LogEntry& entry : log.entries()) EXPECT_NE(entry.level, "WARN") << entry.message;
}

// The news keeps the items it answers and still checks every item of a file near the limit.
TEST_F(FeedLimits, news_near_the_limit_is_checked_whole_and_answers_twenty_items) {
  std::string body = "[";
  for (int number = 1; body.size() < REALM_DOCUMENT_LIMIT - 100; ++number) {
    body += fmt::format(R"({{"title":"{}","body":"{}"}},)", number, std::string(200, 'x'));
  }
  const std::string valid = body + R"({"title":"last"}])";
  server.respond("/news.json", {.body = valid});
  auto items = fetch_news(state->http, state->config.download_base);
  ASSERT_TRUE(items) << error_debug(items.error());
  ASSERT_EQ(items->size(), NEWS_MAX_ITEMS);
  EXPECT_EQ(items->back().title, "20");

  server.respond("/news.json", {.body = body + R"({"title":null}])"});
  auto broken = fetch_news(state->http, state->config.download_base);
  ASSERT_FALSE(broken);
  EXPECT_NE(error_message(broken.error()).find("news.json: invalid type: null, expected a string"), std::string::npos)
      << error_message(broken.error());
}

}  // namespace
}  // namespace dunmarra
