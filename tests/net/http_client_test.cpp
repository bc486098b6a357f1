/*
 * Tests HttpClient against LoopbackServer, a local server that plays scripted responses and
 * records what it receives. fetch returns the head and the whole body, while stream gives the
 * final head to on_head once and then the body in chunks. Failures are HttpFailure values whose
 * kind, connect and timed_out flags show where the request broke. Other tests cover the plain-http
 * redirect rule, options libcurl refuses, cancellation by stop token or callback, failure texts,
 * and connection reuse across copies and threads.
 */
#include "net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/log.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::Pair;

// Sent as the user agent, then looked for among the headers the server received.
constexpr std::string_view AGENT = "Launcher-Test/1.0";

// Creation yields a client or an error text; throwing turns a failed creation into a failed test
// before any request is made. The 2 s connect limit is what the timing checks below stay well
// under.
HttpClient make_client() {
  auto client = HttpClient::create({.user_agent = std::string(AGENT), .connect_timeout = 2s});
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

// server is declared first, so it is built before the client and destroyed after it.
class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  HttpClient client = make_client();
};

TEST_F(HttpClientTest, FetchReturnsStatusHeadersAndBody) {
  // The value carries blanks to show they are trimmed, and the 404 route shows that a non-2xx
  // status is still a response.
  server.respond("/feed.json", {.headers = {{"X-Mark", "  seven "}}, .body = "[1,2,3]"});
  server.respond("/missing", {.status = 404, .body = "gone"});

  auto found = client.fetch({.url = server.url("/feed.json?t=12"), .headers = {{"X-Extra", "yes"}}});
  ASSERT_TRUE(found) << found.error().debug();
  EXPECT_EQ(found->head.status, 200);
  EXPECT_EQ(found->body, "[1,2,3]");
  // 7 is the size of [1,2,3].
  EXPECT_EQ(found->head.content_length, 7u);
  // Header names are looked up without regard to case, here and on the server's record.
  EXPECT_EQ(found->head.header("x-mark"), "seven");
  EXPECT_EQ(found->head.url, server.url("/feed.json?t=12"));

  // Any status is a response; the caller decides what it accepts.
  auto missing = client.fetch({.url = server.url("/missing")});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->head.status, 404);
  EXPECT_EQ(missing->body, "gone");

  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/feed.json?t=12");
  EXPECT_EQ(log[0].header("user-agent"), AGENT);
  EXPECT_EQ(log[0].header("x-extra"), "yes");
  // The client asks for no content encoding.
  EXPECT_EQ(log[0].header("accept-encoding"), std::nullopt);
}

TEST_F(HttpClientTest, StreamGivesTheHeadOnceBeforeAnyChunk) {
  std::string body(10'000, 'x');
  // Sends 10,000 bytes in 1000-byte chunks with a 20 ms stall after 5000, so chunks arrive apart;
  // /old answers 301 to /new.
  server.respond("/new", {.body = body, .chunk_size = 1000, .stall_in_body = test::BodyStall{5000, 20ms}});
  server.respond("/old", ScriptedResponse::redirect("/new", 301));

  std::vector<std::string> events;
  std::string received;
  auto head = client.stream({.url = server.url("/old")},
                            {.on_head =
                                 [&](const HttpResponseHead& head) {
                                   events.push_back("head " + std::to_string(head.status));
                                   return true;
                                 },
                             .on_chunk =
                                 [&](std::span<const char> chunk) {
                                   // Consecutive chunks add a single "chunk" event, so a second
                                   // head after any chunk would show as an extra entry.
                                   if (events.back() != "chunk") events.push_back("chunk");
                                   received.append(chunk.data(), chunk.size());
                                   return true;
                                 }});
  ASSERT_TRUE(head) << head.error().debug();
  EXPECT_THAT(events, ElementsAre("head 200", "chunk"));  // the redirect's head is not reported
  EXPECT_EQ(received, body);
  // The returned head is the final one, carrying the redirect target's URL.
  EXPECT_EQ(head->url, server.url("/new"));
  EXPECT_EQ(head->content_length, 10'000u);
}

TEST_F(HttpClientTest, RangeRequestGetsThePartialAnswer) {
  server.respond("/object", {.body = "0123456789"});

  // Bytes from 4 to the end of a 10-byte body are six, 456789, answered with 206.
  auto response = client.fetch({.url = server.url("/object"), .headers = {{"Range", "bytes=4-"}}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.status, 206);
  EXPECT_EQ(response->head.header("content-range"), "bytes 4-9/10");
  EXPECT_EQ(response->body, "456789");
  EXPECT_EQ(server.requests().at(0).header("range"), "bytes=4-");
}

TEST_F(HttpClientTest, PostSendsTheJsonBody) {
  server.respond("/api/client-log", {.status = 204});

  // Giving json_body makes the request a POST with an application/json content type and no Expect
  // header.
  auto response = client.fetch({.url = server.url("/api/client-log"), .json_body = R"({"a":"b"})"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.status, 204);
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("expect"), std::nullopt);
  EXPECT_EQ(request.body, R"({"a":"b"})");
}

TEST_F(HttpClientTest, ARequestThatFollowsNoRedirectGetsThe3xxAsItsAnswer) {
  server.respond("/api/client-log", ScriptedResponse::redirect("/elsewhere", 307));
  server.respond("/elsewhere", {.status = 204});

  auto response =
      client.fetch({.url = server.url("/api/client-log"), .json_body = R"({"a":"b"})", .follow_redirects = false});
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->head.status, 307);
  EXPECT_EQ(response->head.url, server.url("/api/client-log"));
  ASSERT_EQ(server.requests().size(), 1u);  // the body went to one address only
}


// A plain-http request (a build against a local test realm) follows redirects on the loopback
// interface only. The refused targets are never looked up nor contacted: the refusal comes from
// the redirect's head, so it is a Redirect failure without a connection attempt and comes at once,
// where following would wait for a connection that cannot be made (TEST-NET, .invalid names).
TEST_F(HttpClientTest, APlainHttpRequestFollowsNoRedirectOffTheLoopbackInterface) {
  LoopbackServer other;
  other.respond("/new", {.body = "other"});
  server.respond("/new", {.body = "same"});
  // A relative location, the same server's full URL and a second loopback server on another port
  // are all followed.
  const std::pair<std::string, std::string> followed[] = {
      {"/new", "same"},
      {server.url("/new"), "same"},
      {other.url("/new"), "other"},
  };
  for (const auto& [location, body] : followed) {
    SCOPED_TRACE(location);
    server.respond("/old", ScriptedResponse::redirect(location));
    auto response = client.fetch({.url = server.url("/old")});
    ASSERT_TRUE(response) << response.error().debug();
    EXPECT_EQ(response->body, body);
  }

  const std::string refused[] = {
      "http://192.0.2.1:9/x",
      "https://192.0.2.1/x",
      "http://dunmarra.invalid/x",
      "//dunmarra.invalid/x",
      "http://127.0.0.1@dunmarra.invalid/x",
      "http://127.0.0.1.dunmarra.invalid/x",
  };
  for (const std::string& location : refused) {
    SCOPED_TRACE(location);
    server.respond("/old", ScriptedResponse::redirect(location));
    // A second hop off the loopback interface is refused as well as the first.
    server.respond("/hop", ScriptedResponse::redirect("/old", 307));
    for (const char* start : {"/old", "/hop"}) {
      const auto started = std::chrono::steady_clock::now();
      auto response = client.fetch({.url = server.url(start)});
      // The status is streamed only when the assertion fails, that is, when response holds a
      // value.
      ASSERT_FALSE(response) << "status " << response->head.status;
      EXPECT_EQ(response.error().kind, HttpFailureKind::Redirect) << response.error().debug();
      EXPECT_FALSE(response.error().connect) << response.error().debug();
      EXPECT_FALSE(response.error().timed_out) << response.error().debug();
      EXPECT_NE(response.error().detail.find("not redirected off the loopback interface"), std::string::npos)
          << response.error().debug();
      // Far under the 2 s connect limit, so the refusal cannot be a connect attempt that timed
      // out.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // the connect limit is 2 s
    }
  }
  // other's one request came from the followed case above; the refused redirects added none.
  EXPECT_EQ(other.requests().size(), 1u);
}

// The rule holds where libcurl connects, so no spelling of a redirect's head gets past it: heads
// that another reading would take for something else (a Location with a space before its colon,
// which libcurl does not take for one, then a real one; a status line with two spaces) still never
// reach an address off the loopback interface. That address is 0.0.0.0, which is not loopback's,
// yet Linux delivers a connection to it to the loopback interface: the test's own server on
// 127.0.0.1 sees whether anything got through, and nothing leaves the machine even if the rule failed.
TEST_F(HttpClientTest, NoSpellingOfARedirectReachesAnAddressOffTheLoopbackInterface) {
  LoopbackServer outside;
  outside.respond("/x", {.body = "outside"});
  server.respond("/ok", {.body = "ok"});
  const std::string target = fmt::format("http://0.0.0.0:{}/x", outside.port());

  // The first script sends a Location header with a space before its colon ahead of the real one,
  // the second a status line with two spaces, the third an ordinary redirect.
  const std::pair<std::string, ScriptedResponse> cases[] = {
      {"space before the colon", {.status = 302, .headers = {{"Location ", "/ok"}, {"Location", target}}}},
      {"two spaces in the status line",
       {.status = 302, .headers = {{"Location", target}}, .status_line = "HTTP/1.1  302 Found"}},
      {"plain", ScriptedResponse::redirect(target)},
  };
  for (const auto& [name, redirect] : cases) {
    SCOPED_TRACE(name);
    server.respond("/old", redirect);
    const auto started = std::chrono::steady_clock::now();
    auto response = client.fetch({.url = server.url("/old")});
    // Success means a request got through; the case is failed and skipped so error() is not read
    // from a value.
    if (response) {
      ADD_FAILURE() << "reached: status " << response->head.status << ", body " << response->body;
      continue;
    }
    EXPECT_EQ(response.error().kind, HttpFailureKind::Redirect) << response.error().debug();
    EXPECT_FALSE(response.error().connect) << response.error().debug();
    EXPECT_NE(response.error().detail.find("not redirected off the loopback interface"), std::string::npos)
        << response.error().debug();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
  // Refused before connecting: the address was never contacted.
  EXPECT_EQ(outside.connections_accepted(), 0u);
}

// An option libcurl refuses is the launcher's own fault, not the network's: the failure and an
// ERROR line name the option (here an address past libcurl's 8 MB limit for texts).
TEST_F(HttpClientTest, ARefusedOptionIsNamedAndLogged) {
  test::LogCapture log;
  // 9,000,000 characters added to the path take the URL past that limit.
  auto response = client.fetch({.url = server.url("/") + std::string(9'000'000, 'a')});
  ASSERT_FALSE(response);
  const std::string cause = "libcurl refused CURLOPT_URL (error 43: A libcurl function was given a bad argument)";
  EXPECT_EQ(response.error().kind, HttpFailureKind::Setup);
  EXPECT_EQ(response.error().detail, cause);
  EXPECT_TRUE(response.error().display().starts_with("HTTP client fault: " + cause + " for url (http://"));
  EXPECT_THAT(log.entries_for(log::target::ERROR),
              ElementsAre(test::LogEntry{"ERROR", std::string(log::target::ERROR), "http client fault: " + cause}));
  // Refused while setting up, so nothing reached the server.
  EXPECT_TRUE(server.requests().empty());
}

// The status is libcurl's reading of the status line, the one it follows redirects by.
TEST_F(HttpClientTest, TheStatusIsTheOneLibcurlRead) {
  // The same doubled space as above; libcurl still reads 404 and the body arrives.
  server.respond("/x", {.status = 404, .body = "gone", .status_line = "HTTP/1.1  404 Not Found"});
  auto response = client.fetch({.url = server.url("/x")});
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->head.status, 404);
  EXPECT_EQ(response->body, "gone");
}

struct FailureCase {
  std::string name;
  ScriptedResponse script;  // served at /x
  // A limit on the whole request and one on silence between data; the cases set them in
  // milliseconds.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds idle_timeout{0};
  // The URL asked for; empty means /x on the server.
  std::function<std::string(const LoopbackServer&)> url;
  HttpFailureKind kind;
  // Both flags default to false, so each case names only the ones it expects set.
  bool timed_out = false;
  bool connect = false;
};

// Gives each instantiated case the fixture's server and client.
class HttpClientFailureTest : public HttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HttpClientFailureTest, IsClassified) {
  const FailureCase& c = GetParam();
  server.respond("/x", c.script);
  // Registered for every case so RedirectLoop has a route that always redirects to itself.
  server.respond("/loop", ScriptedResponse::redirect("/loop"));
  std::string url = c.url ? c.url(server) : server.url("/x");

  auto result = client.fetch({.url = url, .timeout = c.timeout, .idle_timeout = c.idle_timeout});
  ASSERT_FALSE(result) << "status " << result->head.status;
  EXPECT_EQ(result.error().kind, c.kind) << result.error().debug();
  EXPECT_EQ(result.error().timed_out, c.timed_out) << result.error().debug();
  EXPECT_EQ(result.error().connect, c.connect) << result.error().debug();
  // Every failure keeps the URL it was asked for, even a builder failure.
  EXPECT_FALSE(result.error().url.empty());
}

// 100 bytes, so every stall and cut point used below falls inside the body.
const std::string BODY(100, 'b');

// A 100 ms idle limit, or a 150 ms whole-request limit, fails as Request before the head and as
// Body within it, with timed_out set. A cut at 10 or 0 bytes, or 100 bytes after a Content-Length
// of 1000, fails as Body. A self-redirect or a redirect to a file: URL fails as Redirect. A closed
// port fails as Request with connect set. An ftp URL or an unclosed IPv6 bracket fails as Builder.
// The last lambda names each case's test.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientFailureTest,
    ::testing::Values(
        FailureCase{.name = "IdleBeforeHead",
                    .script = {.body = BODY, .stall_before_head = test::UNTIL_STOPPED},
                    .idle_timeout = 100ms,
                    .kind = HttpFailureKind::Request,
                    .timed_out = true},
        FailureCase{.name = "IdleInBody",
                    .script = {.body = BODY, .stall_in_body = test::BodyStall{10}},
                    .idle_timeout = 100ms,
                    .kind = HttpFailureKind::Body,
                    .timed_out = true},
        FailureCase{.name = "WholeLimitBeforeHead",
                    .script = {.body = BODY, .stall_before_head = test::UNTIL_STOPPED},
                    .timeout = 150ms,
                    .kind = HttpFailureKind::Request,
                    .timed_out = true},
        FailureCase{.name = "WholeLimitInBody",
                    .script = {.body = BODY, .chunk_size = 10, .stall_in_body = test::BodyStall{50}},
                    .timeout = 150ms,
                    .kind = HttpFailureKind::Body,
                    .timed_out = true},
        FailureCase{.name = "CutInBody",
                    .script = {.body = BODY, .cut_after_bytes = 10},
                    .kind = HttpFailureKind::Body},
        FailureCase{.name = "ShorterThanAnnounced",
                    .script = {.body = BODY, .content_length = 1000},
                    .kind = HttpFailureKind::Body},
        FailureCase{.name = "CutRightAfterHead",
                    .script = {.body = BODY, .cut_after_bytes = 0},
                    .kind = HttpFailureKind::Body},
        FailureCase{.name = "RedirectLoop",
                    .url = [](const LoopbackServer& s) { return s.url("/loop"); },
                    .kind = HttpFailureKind::Redirect},
        FailureCase{.name = "RedirectToAFile",
                    .script = ScriptedResponse::redirect("file:///etc/passwd"),
                    .kind = HttpFailureKind::Redirect},
        FailureCase{.name = "ConnectionRefused",
                    .url = [](const LoopbackServer&) {
                      // unused_loopback_port gives a port with no listener, so the connection is
                      // refused at once.
                      return "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/x";
                    },
                    .kind = HttpFailureKind::Request,
                    .connect = true},
        FailureCase{.name = "UnsupportedScheme",
                    .url = [](const LoopbackServer& s) { return "ftp://127.0.0.1:" + std::to_string(s.port()) + "/"; },
                    .kind = HttpFailureKind::Builder},
        FailureCase{.name = "MalformedUrl",
                    .url = [](const LoopbackServer&) { return std::string("http://[::1"); },
                    .kind = HttpFailureKind::Builder}),
    [](const auto& info) { return info.param.name; });

// Each kind has its own wording, followed by the URL when there is one. Status adds the code's
// class and reason phrase, client error for 404 and server error for 503.
TEST(HttpFailureTest, DisplayTexts) {
  const std::string url = "http://127.0.0.1:1/a";
  struct Case {
    HttpFailure failure;
    std::string display;
  } cases[] = {
      {{.kind = HttpFailureKind::Request, .url = url}, "error sending request for url (http://127.0.0.1:1/a)"},
      {{.kind = HttpFailureKind::Redirect, .url = url}, "error following redirect for url (http://127.0.0.1:1/a)"},
      {{.kind = HttpFailureKind::Builder, .url = url}, "builder error for url (http://127.0.0.1:1/a)"},
      {{.kind = HttpFailureKind::Builder}, "builder error"},
      {{.kind = HttpFailureKind::Setup, .url = url, .detail = "libcurl refused CURLOPT_URL (error 43: x)"},
       "HTTP client fault: libcurl refused CURLOPT_URL (error 43: x) for url (http://127.0.0.1:1/a)"},
      {{.kind = HttpFailureKind::Upgrade, .url = url}, "error upgrading connection for url (http://127.0.0.1:1/a)"},
      {{.kind = HttpFailureKind::Body, .url = url}, "error reading response body for url (http://127.0.0.1:1/a)"},
      {{.kind = HttpFailureKind::Status, .status = 404, .url = url},
       "HTTP status client error (404 Not Found) for url (http://127.0.0.1:1/a)"},
      {{.kind = HttpFailureKind::Status, .status = 503, .url = url},
       "HTTP status server error (503 Service Unavailable) for url (http://127.0.0.1:1/a)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.failure.display(), c.display);
}

TEST(HttpFailureTest, DebugNamesKindUrlAndCause) {
  // debug quotes the URL with its inner quotes escaped and shows detail as source.
  HttpFailure failure{.kind = HttpFailureKind::Request, .connect = true, .url = "http://h/\"q\"", .detail = "refused"};
  EXPECT_EQ(failure.debug(),
            R"(HttpFailure { kind: Request, url: "http://h/\"q\"", connect: true, timed_out: false, source: "refused" })");
}

TEST_F(HttpClientTest, StopTokenCancelsAWaitingRequest) {
  server.respond("/x", {.stall_before_head = test::UNTIL_STOPPED});
  std::stop_source stop;
  // The stop comes only once the server holds the request, so it lands while the client waits for
  // a head that never comes; the jthread joins when the test ends.
  std::jthread stopper([&] {
    if (server.wait_for_requests(1)) stop.request_stop();
  });

  auto result = client.fetch({.url = server.url("/x")}, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpFailureKind::Cancelled);
}

TEST_F(HttpClientTest, CallbackRefusalCancelsAndTheClientStaysUsable) {
  server.respond("/x", {.body = std::string(1000, 'z'), .chunk_size = 100});
  int chunks = 0;
  // Returning false from the first chunk cancels, and chunks stays 1, so no later chunk reached
  // the callback.
  auto stopped = client.stream({.url = server.url("/x")}, {.on_chunk = [&](std::span<const char>) {
                                                             ++chunks;
                                                             return false;
                                                           }});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpFailureKind::Cancelled);
  EXPECT_EQ(chunks, 1);

  // An exception thrown by a callback leaves stream as thrown, and the fetch after it still gets
  // all 1000 bytes.
  EXPECT_THROW(client.stream({.url = server.url("/x")},
                             {.on_head = [](const HttpResponseHead&) -> bool { throw std::runtime_error("boom"); }}),
               std::runtime_error);

  auto again = client.fetch({.url = server.url("/x")});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body.size(), 1000u);
}

TEST_F(HttpClientTest, SuccessiveRequestsReuseTheConnection) {
  server.respond("/x", {.body = "same"});
  // A copy shares the original's connections: one fetch from each opens a single connection.
  HttpClient copy = client;
  ASSERT_TRUE(client.fetch({.url = server.url("/x")}));
  ASSERT_TRUE(copy.fetch({.url = server.url("/x")}));
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(HttpClientTest, CopiesServeManyThreadsAtOnce) {
  server.respond("/x", {.body = std::string(50'000, 'q'), .chunk_size = 7000});
  std::atomic<int> good = 0;
  {
    // The jthreads join when this block ends, so good is final before it is checked.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each thread captures its own copy of the client; eight threads of five fetches make the 40
      // expected good answers.
      threads.emplace_back([&, copy = client] {
        for (int i = 0; i < 5; ++i) {
          auto response = copy.fetch({.url = server.url("/x")});
          if (response && response->body.size() == 50'000) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good, 40);
  EXPECT_LE(server.connections_accepted(), 12u);  // handles go back to the pool with their connections
}

}  // namespace
}  // namespace dunmarra
