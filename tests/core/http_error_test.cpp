/*
 * Checks how from_http_error turns HTTP client failures into Errors. The parameterized test makes
 * real requests against a loopback server, so each failure comes from the client itself. It then
 * checks the error's debug form and UI code, and that exactly one warning line quoting the
 * failure's debug text was logged. The plain test builds failures by hand to cover kinds and flags
 * that are hard to cause on the wire.
 */
#include "core/http_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/log.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

struct NetworkCase {
  std::string name;
  ScriptedResponse script;  // served at /x
  std::chrono::milliseconds idle_timeout{0};
  // The URL asked for; empty means /x on the server.
  std::function<std::string(const LoopbackServer&)> url;
  // The expected Error's debug form; "{url}" stands for the URL asked for.
  std::string error;
  std::string code;
};

class FromHttpErrorTest : public ::testing::TestWithParam<NetworkCase> {};

TEST_P(FromHttpErrorTest, ClassifiesARealFailureAndWarnsFirst) {
  const NetworkCase& c = GetParam();
  LoopbackServer server;
  server.respond("/x", c.script);
  server.respond("/loop", ScriptedResponse::redirect("/loop"));
  auto client = HttpClient::create({.user_agent = "t", .connect_timeout = 2s});
  ASSERT_TRUE(client);
  const std::string url = c.url ? c.url(server) : server.url("/x");

  auto response = client->fetch({.url = url, .idle_timeout = c.idle_timeout});
  ASSERT_FALSE(response);
  // Taken before the failure is moved into from_http_error, since the warning must quote it.
  const std::string failure_debug = response.error().debug();

  // Capture starts after the fetch, so only lines written by from_http_error are seen.
  test::LogCapture log;
  Error error = from_http_error(std::move(response.error()));

  std::string expected = c.error;
  // Only the first {url} is replaced; 5 is the length of that marker.
  if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
  EXPECT_EQ(error_debug(error), expected);
  EXPECT_EQ(error.ui()["code"], c.code);
  EXPECT_THAT(log.entries_for(log::target::ERROR),
              ElementsAre(test::LogEntry{"WARN", "dunmarra_launcher::error", "http error: " + failure_debug}));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The first 22 characters are the time stamp, [YYYY-MM-DD][HH:MM:SS], which without_time strips
  // before the rest is compared.
  EXPECT_THAT(lines[0].substr(0, 22), MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\])"));
  EXPECT_EQ(test::without_time(lines[0]), "[dunmarra_launcher::error][WARN] http error: " + failure_debug);
}

// A stall before the headers that outlasts the 100 ms idle limit, and a body shorter than its
// declared 50 bytes, both count as Offline. A redirect that points to itself ends as Other, naming
// the URL asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromHttpErrorTest,
    ::testing::Values(
        NetworkCase{.name = "Refused",
                    .url = [](const LoopbackServer&) {
                      // A port with no listener makes the connection fail, which is classified as
                      // Offline.
                      return "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/x";
                    },
                    .error = "Offline",
                    .code = "offline"},
        NetworkCase{.name = "Stalled",
                    .script = {.body = "late", .stall_before_head = test::UNTIL_STOPPED},
                    .idle_timeout = 100ms,
                    .error = "Offline",
                    .code = "offline"},
        NetworkCase{.name = "ShortBody",
                    .script = {.body = "short", .content_length = 50},
                    .error = "Offline",
                    .code = "offline"},
        NetworkCase{.name = "RedirectLoop",
                    .url = [](const LoopbackServer& s) { return s.url("/loop"); },
                    .error = R"x(Other("Network error: error following redirect for url ({url})"))x",
                    .code = "other"}),
    [](const auto& info) { return info.param.name; });

// Status failures keep their URL in Http, and other kinds become Other with a fixed text naming
// the URL. A timed_out or connect flag gives Offline whatever the kind, and so does the Decode
// kind.
TEST(FromHttpErrorTest, SortsTheOtherKinds) {
  struct Case {
    HttpFailure failure;
    std::string error;
  } cases[] = {
      {HttpClient::status_failure({.status = 404, .url = "http://h/m.json?t=1"}),
       R"(Http { status: 404, url: "http://h/m.json?t=1" })"},
      {{.kind = HttpFailureKind::Status, .status = 503}, R"(Http { status: 503, url: "" })"},
      {{.kind = HttpFailureKind::Builder, .url = "ftp://h/"}, R"x(Other("Network error: builder error for url (ftp://h/)"))x"},
      {{.kind = HttpFailureKind::Upgrade}, R"(Other("Network error: error upgrading connection"))"},
      {{.kind = HttpFailureKind::Setup, .url = "http://h/", .detail = "libcurl refused CURLOPT_BUFFERSIZE (error 43: x)"},
       R"x(Other("HTTP client fault: libcurl refused CURLOPT_BUFFERSIZE (error 43: x) for url (http://h/)"))x"},
      // A time-out or a connection failure wins over the kind.
      {{.kind = HttpFailureKind::Redirect, .timed_out = true}, "Offline"},
      {{.kind = HttpFailureKind::Builder, .connect = true}, "Offline"},
      {{.kind = HttpFailureKind::Decode}, "Offline"},
  };
  // Each failure is moved in, which is why the table is iterated by non-const reference.
  for (auto& c : cases) EXPECT_EQ(error_debug(from_http_error(std::move(c.failure))), c.error);
}

}  // namespace
}  // namespace dunmarra
