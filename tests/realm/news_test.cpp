/*
 * Tests the get_news command and the is_web_url check against a loopback HTTP server that serves
 * /news.json. The News fixture builds an app state whose two base URLs both point at that server.
 * Each test sets the response with serve or server.respond, then runs the command body
 * synchronously through get_news. The tests compare the exact reply text, the rejection JSON with
 * its code and message, the headers the server received, and the lines written to the error log
 * target.
 */
#include "realm/news.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "realm_test_kit.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"
#include "support/web_url.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::LogEntry;
using ::testing::ElementsAre;

TEST(IsWebUrl, accepts_only_lower_case_http_links_without_blanks_or_controls) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://", true},
      {"http://", true},
      {"https://dunmarra.example/news?id=1#top", true},
      {"https://dunmarra.example/\u200B\uFEFF", true},
      {"https://dunmarra.example/ünïcode", true},
      {"", false},
      {"http:/", false},
      {"https:/dunmarra.example", false},
      {"ftp://dunmarra.example", false},
      {"HTTPS://dunmarra.example", false},
      {"Http://dunmarra.example", false},
      {" https://dunmarra.example", false},
      {"https://dunmarra.example ", false},
      {"https://dun\tmarra.example", false},
      {"https://dunmarra.example\n", false},
      {"https://dun\u00A0marra.example", false},
      {"https://dun\u3000marra.example", false},
      {"https://dun\u0085marra.example", false},
      {"https://dun\x7Fmarra.example", false},
  };
  for (const auto& [text, passes] : cases) {
    // Streaming the text into the failure message shows which row failed.
    EXPECT_EQ(is_web_url(text), passes) << text;
  }
}

// Members are built in declaration order, so log, server and root exist before state's initializer
// calls server.base_url() and uses root. They are destroyed in reverse order, so state goes first.
class News : public ::testing::Test {
 protected:
  // FEED_TIMEOUT is the normal limit. The stall test passes 300ms so that it finishes quickly.
  test::CommandAnswer get_news(std::chrono::milliseconds timeout = FEED_TIMEOUT) {
    return test::run_command(get_news_body(timeout), *state, "get_news");
  }
  // Each call sets the response for later requests, which is why the case loops can serve a new
  // body per case.
  void serve(std::string body) { server.respond("/news.json", {.body = std::move(body)}); }

  test::LogCapture log;
  test::LoopbackServer server;
  test::TempFolder root;
  std::unique_ptr<AppState> state = test::make_state(root, {}, server.base_url(), server.base_url());
};

// The reply keeps only date, title, body and url, in that order. Missing or null fields become
// empty strings and a null url. A url that fails is_web_url becomes null. A positional list maps
// to date then title. A repeated unknown key is ignored, and JSON escapes are decoded in the
// reply.
TEST_F(News, answers_the_items_in_file_order_with_only_web_links) {
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "[]"},
      {" [ ] \n", "[]"},
      {R"([{"date":"1 May","title":"Siege","body":"Walls","url":"https://dunmarra.example/a","extra":{"x":[1,null]}}])",
       R"([{"date":"1 May","title":"Siege","body":"Walls","url":"https://dunmarra.example/a"}])"},
      {R"([{"url":"ftp://x"},{"url":" https://x"},{"url":""},{"url":null},{},{"extra":1,"extra":2}])",
       R"([{"date":"","title":"","body":"","url":null},{"date":"","title":"","body":"","url":null},)"
       R"({"date":"","title":"","body":"","url":null},{"date":"","title":"","body":"","url":null},)"
       R"({"date":"","title":"","body":"","url":null},{"date":"","title":"","body":"","url":null}])"},
      {R"([["1 May","Siege"],[]])",
       R"([{"date":"1 May","title":"Siege","body":"","url":null},{"date":"","title":"","body":"","url":null}])"},
      {R"([{"title":"a\u00e9\"\n"}])", R"([{"date":"","title":"aé\"\n","body":"","url":null}])"},
  };
  for (const auto& [body, reply] : cases) {
    SCOPED_TRACE(body);
    serve(body);
    // Equality compares the reply kind and the exact text, so field order and compact spacing are
    // part of what is checked.
    EXPECT_EQ(get_news(), test::resolved(reply));
  }
  // Only the first request is inspected: its target must be the feed path and it must carry a
  // no-cache header.
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/news.json");
  EXPECT_EQ(request.header("cache-control"), "no-cache");
  // No accepted body writes an error line, not even those whose links were dropped.
  EXPECT_TRUE(log.entries().empty());
}

// Twenty-five items are served, with titles "1" to "25"; the reply holds titles "1" to "20".
TEST_F(News, keeps_the_first_twenty_items_but_checks_all_of_them) {
  std::vector<std::string> items;
  // In fmt the doubled braces print literal braces, so each item is an object like {"title":"7"}.
  for (int number = 1; number <= 25; ++number) items.push_back(fmt::format(R"({{"title":"{}"}})", number));
  serve("[" + fmt::format("{}", fmt::join(items, ",")) + "]");
  auto reply = nlohmann::json::parse(get_news().text);
  ASSERT_EQ(reply.size(), 20u);
  EXPECT_EQ(reply.front()["title"], "1");
  EXPECT_EQ(reply.back()["title"], "20");

  // A broken 25th item fails the call although it would have been cut.
  items.back() = R"({"title":25})";
  // The 25th title is now a number, and a title must be a string, so the whole call is rejected.
  serve("[" + fmt::format("{}", fmt::join(items, ",")) + "]");
  auto failure = get_news();
  EXPECT_EQ(failure.kind, ReplyKind::Reject);
  // A type error in the body is reported with the same "other" code as the parse failures tested
  // below.
  EXPECT_EQ(nlohmann::json::parse(failure.text)["code"], "other");
}

// Each invalid file fails with code "other" and the reader's description after "news.json: ".
TEST_F(News, refuses_a_file_that_is_not_a_list_of_news_items) {
  // Columns count characters on the line. In [{"title":null}] the error points at column 14, the
  // last letter of null. A positional item may have at most 4 elements. A top-level object is
  // refused, and an empty body fails at column 0.
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"title":null}])", "invalid type: null, expected a string at line 1 column 14"},
      {R"([{"title":"a","title":"b"}])", "duplicate field `title` at line 1 column 21"},
      {R"([["a","b","c",null,"e"]])", "invalid length 5, expected struct NewsItem with 4 elements at line 1 column 23"},
      {R"([5])", "invalid type: integer `5`, expected struct NewsItem at line 1 column 2"},
      {R"({"news":[]})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[] []", "trailing characters at line 1 column 4"},
  };
  for (const auto& [body, description] : cases) {
    SCOPED_TRACE(body);
    serve(body);
    const std::string message = "news.json: " + description;
    // The message is JSON-encoded with dump, so quotes in it are escaped. The rejection object has
    // the keys args, code and message, in that order.
    EXPECT_EQ(get_news(), test::rejected(fmt::format(R"({{"args":{{}},"code":"other","message":{}}})",
                                                     nlohmann::json(message).dump())));
  }
  // Only the last error line is checked. It comes from the final case and wraps the same message
  // in Other("...").
  EXPECT_EQ(log.entries_for(log::target::ERROR).back(),
            (LogEntry{"ERROR", "dunmarra_launcher::error", R"(Other("news.json: trailing characters at line 1 column 4"))"}));
}

// A 404 gives code http404, a fixed sentence and empty args. A 503 gives http5xx with the status
// in args, and its body "[]" is ignored. Each failure logs Http { status, url } with the full feed
// URL.
TEST_F(News, a_refused_status_or_no_answer_fails_with_its_code_and_log_lines) {
  server.respond("/news.json", {.status = 404});
  EXPECT_EQ(get_news(), test::rejected(R"({"args":{},"code":"http404","message":"The game files for this channel are not published yet. Try again later, or switch off Test builds."})"));
  server.respond("/news.json", {.status = 503, .body = "[]"});
  EXPECT_EQ(get_news(), test::rejected(R"({"args":{"status":503},"code":"http5xx","message":"The download server is having trouble (error 503). Try again in a few minutes."})"));
  EXPECT_THAT(log.entries_for(log::target::ERROR),
              ElementsAre(LogEntry{"ERROR", "dunmarra_launcher::error",
                                   fmt::format(R"(Http {{ status: 404, url: "{}" }})", server.url("/news.json"))},
                          LogEntry{"ERROR", "dunmarra_launcher::error",
                                   fmt::format(R"(Http {{ status: 503, url: "{}" }})", server.url("/news.json"))}));

  // Clearing the log makes the offline case's entries count from zero.
  log.clear();
  // The server never sends headers, so the call can only end when the 300ms timeout passes.
  server.respond("/news.json", {.body = "[]", .stall_before_head = test::UNTIL_STOPPED});
  auto failure = get_news(300ms);
  EXPECT_EQ(nlohmann::json::parse(failure.text)["code"], "offline");
  const auto entries = log.entries_for(log::target::ERROR);
  // Exactly two lines: a WARN that starts with "http error: ", then the ERROR "Offline". Both sit
  // under the error target even though one is a warning.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, "WARN");
  EXPECT_TRUE(entries[0].message.starts_with("http error: ")) << entries[0].message;
  EXPECT_EQ(entries[1], (LogEntry{"ERROR", "dunmarra_launcher::error", "Offline"}));
}

}  // namespace
}  // namespace dunmarra
