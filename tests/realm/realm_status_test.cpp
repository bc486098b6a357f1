/*
 * Tests server_status, whose answer helper requires a resolved reply of the form
 * {"state":…,"players":…}. The fixture points the second base URL at a loopback website that
 * serves /api/status. The tests cover how the status body is read, how bad bodies, error statuses
 * and stalls fall back to UNKNOWN, and how a known server host makes the login-port probe decide
 * instead.
 */
#include "realm/realm_status.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "platform/log.h"
#include "realm_test_kit.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;

// This is the reply whenever the website gives no usable answer and no server host is known.
constexpr std::string_view UNKNOWN = R"({"state":"unknown","players":null})";

class ServerStatus : public ::testing::Test {
 protected:
  // The helper runs the command synchronously and records a test failure if the command rejects.
  std::string answer(const RealmStatusOptions& options = {}) {
    auto reply = test::run_command(server_status_body(options), *state, "server_status");
    EXPECT_EQ(reply.kind, ReplyKind::Resolve);
    return reply.text;
  }

  test::LogCapture log;
  test::LoopbackServer website;
  test::TempFolder root;
  std::unique_ptr<AppState> state = test::make_state(root, {}, "http://127.0.0.1:9", website.base_url());
};

// No server host is known, so a body that fails shows as "unknown" (the fallback) and one that
// decides shows its own state: the table tells both apart.
TEST_F(ServerStatus, the_website_body_decides_or_falls_back) {
  // online decides the state. players is kept only when online, so offline with 57 gives null.
  // opening without online gives "soon". Nulls count as absent, unknown keys are ignored, and key
  // names are case-sensitive. A positional list reads online, players, opening. The invalid rows
  // give UNKNOWN: trailing text, a wrong type, a negative or fractional count, four elements, a
  // duplicate key, cut-off text, a non-container top level, or an empty body.
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"online":true,"players":57,"opening":true})", R"({"state":"online","players":57})"},
      {R"({"online":true})", R"({"state":"online","players":null})"},
      {R"({"online":false,"players":57})", R"({"state":"offline","players":null})"},
      {R"({"opening":true})", R"({"state":"soon","players":null})"},
      {R"({"online":true,"players":18446744073709551615})", R"({"state":"online","players":18446744073709551615})"},
      {R"({"online":true,"players":null,"opening":null,"extra":[{"x":1}]})", R"({"state":"online","players":null})"},
      {"{}", R"({"state":"offline","players":null})"},
      {"[]", R"({"state":"offline","players":null})"},
      {"[true,12]", R"({"state":"online","players":12})"},
      {"[false,null,true]", R"({"state":"soon","players":null})"},
      {"{\"online\":true}\n", R"({"state":"online","players":null})"},
      {R"({"Online":true})", R"({"state":"offline","players":null})"},
      // Invalid bodies.
      {R"({"online":true} x)", UNKNOWN},
      {R"({"online":null})", UNKNOWN},
      {R"({"online":"true"})", UNKNOWN},
      {R"({"online":1})", UNKNOWN},
      {R"({"players":-1})", UNKNOWN},
      {R"({"players":1.5})", UNKNOWN},
      {R"({"players":"12"})", UNKNOWN},
      {"[true,1,false,0]", UNKNOWN},
      {R"({"online":true,"online":false})", UNKNOWN},
      {R"({"extra":[1,})", UNKNOWN},
      {"\xEF\xBB\xBF{}", UNKNOWN},
      {"true", UNKNOWN},
      {"", UNKNOWN},
      // Skipped values obey the reader's nesting limit like any other document: 127 levels at most.
      {R"({"online":true,"extra":)" + std::string(126, '[') + std::string(126, ']') + "}",
       R"({"state":"online","players":null})"},
      {R"({"online":true,"extra":)" + std::string(127, '[') + std::string(127, ']') + "}", UNKNOWN},
  };
  for (const auto& [body, reply] : cases) {
    SCOPED_TRACE(body);
    website.respond("/api/status", {.body = body});
    EXPECT_EQ(answer(), reply);
  }
  // Unlike the news feed request, this request asks for JSON and sends no cache-control header.
  const auto request = website.requests().at(0);
  EXPECT_EQ(request.target, "/api/status");
  EXPECT_EQ(request.header("accept"), "application/json");
  EXPECT_EQ(request.header("cache-control"), std::nullopt);
}

// For a 204, a 404, or a 503 whose body stalls, the answer falls back in under a minute despite
// the five-minute limit. So an error status ends the call without reading the body.
TEST_F(ServerStatus, a_refused_status_or_a_silent_website_falls_back) {
  const test::ScriptedResponse responses[] = {
      {.status = 204},
      {.status = 404, .body = R"({"online":true})"},
      // The body is never read: it would hold the call until the limit below.
      {.status = 503, .body = R"({"online":true})", .stall_in_body = test::BodyStall{.after_bytes = 0}},
  };
  for (const auto& response : responses) {
    SCOPED_TRACE(response.status);
    website.respond("/api/status", response);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(answer({.timeout = 5min}), UNKNOWN);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
  }
  // Headers never arrive, so only the 300ms timeout ends the call.
  website.respond("/api/status", {.body = R"({"online":true})", .stall_before_head = test::UNTIL_STOPPED});
  EXPECT_EQ(answer({.timeout = 300ms}), UNKNOWN);
}

TEST_F(ServerStatus, falls_back_to_the_login_port_and_never_logs) {
  test::TcpListener login;
  const std::uint16_t closed = test::unused_loopback_port();
  state->config.website_base = fmt::format("http://127.0.0.1:{}", closed);
  test::write_server_host(*state, "127.0.0.1");

  EXPECT_EQ(answer({.probe = {.login_port = login.port()}}), R"({"state":"online","players":null})");
  EXPECT_TRUE(login.took_connection());
  EXPECT_EQ(answer({.probe = {.login_port = closed}}), R"({"state":"offline","players":null})");

  EXPECT_TRUE(log.entries_for(log::target::ERROR).empty());
  EXPECT_TRUE(log.entries_for(log::target::COMMANDS).empty());
}

}  // namespace
}  // namespace dunmarra
