/*
 * Tests the promo and release-notes commands against a loopback server. The fixture points the
 * application state at that server and captures the log. Each helper runs one command body under
 * its command name with a chosen timeout. Successful answers come back as compact JSON with their
 * keys sorted. Failures take two forms: promo wraps its message in an IPC error object with a
 * code, while the changelog rejects with plain text. The changelog's address depends on the
 * channel in the settings, which set_channel changes between calls.
 */
#include "realm/json_feeds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "platform/log.h"
#include "realm_test_kit.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::LogEntry;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds `depth` opening brackets followed by as many closing ones, so depth 2 gives "[[]]". The
// tests pass a depth of 127 through unchanged, and a depth of 128 hits the reader's recursion
// limit.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class JsonFeeds : public ::testing::Test {
 protected:
  // The timeout is passed into the command body, so a test can shorten it to make a stalled server
  // time out quickly.
  test::CommandAnswer get_promo(std::chrono::milliseconds timeout = FEED_TIMEOUT) {
    return test::run_command(get_promo_body(timeout), *state, "get_promo");
  }
  test::CommandAnswer get_changelog(std::chrono::milliseconds timeout = FEED_TIMEOUT) {
    return test::run_command(get_changelog_body(timeout), *state, "get_changelog");
  }
  // Writes the channel under the settings lock, so the next changelog call uses the new channel
  // for its address.
  void set_channel(std::string channel) { state->settings.lock()->channel = std::move(channel); }

  test::LogCapture log;
  test::LoopbackServer server;
  test::TempFolder root;
  // Both base URLs point at the loopback server, so every fetch in these tests reaches `server`.
  std::unique_ptr<AppState> state = test::make_state(root, {}, server.base_url(), server.base_url());
};

// The value comes back compact, every object's members in byte order of their keys, the last of a
// repeated key kept; the same rules for both feeds.
TEST_F(JsonFeeds, pass_any_json_value_through_in_compact_form) {
  // Each pair is a body and its expected compact reply. A repeated "k" keeps its last value, 2.
  // "é" sorts after "Z" and "z" because its UTF-8 bytes are above every ASCII byte.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"shop":{"b":1,"a":[{"z":1,"y":2}]},"campaign":"x"})", R"({"campaign":"x","shop":{"a":[{"y":2,"z":1}],"b":1}})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {R"({"é":1,"z":2,"Z":3})", R"({"Z":3,"z":2,"é":1})"},
      {" null\r\n", "null"},
      {R"("\u0041\/")", R"("A/")"},
      {"[1.50, -0, 18446744073709551615, -9223372036854775808, 2e-3]", "[1.5,-0.0,18446744073709551615,-9223372036854775808,0.002]"},
      {nested_arrays(127), nested_arrays(127)},
  };
  set_channel("test");
  for (const auto& [body, reply] : cases) {
    SCOPED_TRACE(body.substr(0, 60));
    server.respond("/promo.json", {.body = body});
    // The changelog is served under /test/ because the channel was set to "test" above.
    server.respond("/test/changelog.json", {.body = body});
    EXPECT_EQ(get_promo(), test::resolved(reply));
    EXPECT_EQ(get_changelog(), test::resolved(reply));
  }
  // The promo fetch is the first request the loop makes, so request 0 shows the no-cache header
  // sent on a feed fetch.
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/promo.json");
  EXPECT_EQ(request.header("cache-control"), "no-cache");
  EXPECT_THAT(log.entries(), IsEmpty());
}

// A body nested far deeper than the limit is refused by the reader instead of reaching the writer.
TEST_F(JsonFeeds, refuse_a_body_that_is_not_one_json_value) {
  // 100,000 '[' fail at the same column as 128 nested arrays, so reading stops at the depth limit
  // instead of scanning the whole body.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {nested_arrays(128), "recursion limit exceeded at line 1 column 128"},
      {std::string(100'000, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(100'000, '{'), "key must be a string at line 1 column 2"},
  };
  for (const auto& [body, description] : cases) {
    SCOPED_TRACE(body.substr(0, 20));
    server.respond("/promo.json", {.body = body});
    server.respond("/stable/changelog.json", {.body = body});
    const std::string promo_message = "promo.json: " + description;
    // Promo failures carry code "other" and the message with its "promo.json: " prefix, serialized
    // as a JSON string.
    EXPECT_EQ(get_promo(), test::rejected(fmt::format(R"({{"args":{{}},"code":"other","message":{}}})",
                                                      nlohmann::json(promo_message).dump())));
    EXPECT_EQ(get_changelog(), test::rejected("changelog.json: " + description));
  }
}

TEST_F(JsonFeeds, a_refused_status_fails_each_command_in_its_own_form) {
  set_channel("test");
  server.respond("/promo.json", {.status = 503});
  // The status goes into the error's args, and a 503 maps to the "http5xx" code.
  EXPECT_EQ(get_promo(), test::rejected(R"({"args":{"status":503},"code":"http5xx","message":"The download server is having trouble (error 503). Try again in a few minutes."})"));
  // A channel without release notes is normal: one INFO line, the English text, no ERROR line.
  EXPECT_EQ(get_changelog(), test::rejected("The game files for this channel are not published yet. Try again later, or switch off Test builds."));
  EXPECT_THAT(log.entries(),
              ElementsAre(LogEntry{"ERROR", "dunmarra_launcher::error",
                                   fmt::format(R"(Http {{ status: 503, url: "{}" }})", server.url("/promo.json"))},
                          LogEntry{"INFO", "dunmarra_launcher::commands",
                                   fmt::format("changelog for test not available, the What's new slide is skipped: "
                                               R"(Http {{ status: 404, url: "{}" }})",
                                               server.url("/test/changelog.json"))}));
}

TEST_F(JsonFeeds, no_answer_in_time_is_offline) {
  // Promo never receives headers, and the changelog stalls after one body byte, so both hit the
  // 300 ms timeout.
  server.respond("/promo.json", {.body = "{}", .stall_before_head = test::UNTIL_STOPPED});
  server.respond("/stable/changelog.json", {.body = "{}", .stall_in_body = test::BodyStall{.after_bytes = 1}});
  EXPECT_EQ(nlohmann::json::parse(get_promo(300ms).text)["code"], "offline");
  EXPECT_EQ(get_changelog(300ms),
            test::rejected("Can't reach the Dunmarra download server. Check your internet connection and try again."));
  const auto commands = log.entries_for(log::target::COMMANDS);
  EXPECT_THAT(commands, ElementsAre(LogEntry{"INFO", "dunmarra_launcher::commands",
                                             "changelog for stable not available, the What's new slide is skipped: Offline"}));
  const auto errors = log.entries_for(log::target::ERROR);
  ASSERT_EQ(errors.size(), 3u);  // promo: WARN and ERROR; changelog: WARN only
  EXPECT_EQ(errors[0].level, "WARN");
  EXPECT_EQ(errors[1], (LogEntry{"ERROR", "dunmarra_launcher::error", "Offline"}));
  EXPECT_EQ(errors[2].level, "WARN");
}

// Each call fetches the file of the channel it read at its start; a channel that is not one of
// the two never reaches the address.
TEST_F(JsonFeeds, the_changelog_follows_the_channel_and_refuses_an_unknown_one) {
  server.respond("/stable/changelog.json", {.body = R"({"v":"stable"})"});
  server.respond("/test/changelog.json", {.body = R"({"v":"test"})"});
  EXPECT_EQ(get_changelog(), test::resolved(R"({"v":"stable"})"));
  set_channel("test");
  EXPECT_EQ(get_changelog(), test::resolved(R"({"v":"test"})"));

  // This channel contains path characters. The request count stays at 2, which shows the channel
  // is refused before any fetch is made.
  set_channel("../promo.json?");
  EXPECT_EQ(get_changelog(), test::rejected("Unknown channel ../promo.json?"));
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace dunmarra
