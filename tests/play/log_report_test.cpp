/*
 * Tests send_log_report, which posts a failed run's log tail as JSON to the website's
 * /api/client-log and, once the answer counts as accepted, stores the tail's digest in a marker
 * file under the data folder. Each test scripts the loopback server's answer, sends through the
 * fixture, then checks the recorded requests, the marker file and the entries captured for the
 * log-report target. report() builds the same tail and digest for every send. options_ allow plain
 * http so the loopback server can be reached, while cases passing a default LogReportOptions get
 * the https-only behaviour.
 */
#include "play/log_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/log.h"
#include "support/loopback_server.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LogEntry;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// 64 hex characters, the shape of a hex SHA-256 digest; every report carries it, and an accepted
// answer must leave exactly this text in the marker.
constexpr std::string_view DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class SendLogReport : public ::testing::Test {
 protected:
  // The tail holds an escaped quote, line feeds and two non-ASCII bytes, so the body test can
  // check both JSON escaping and that non-ASCII bytes pass through as they are. loopback_http
  // defaults to Refused, the setting the cases below call a real realm build.
  LogReport report(std::string website_base, LoopbackHttp loopback_http = LoopbackHttp::Refused) const {
    auto http = HttpClient::create({.user_agent = "Dunmarra-Launcher/0.2.26", .connect_timeout = 5s});
    return LogReport{.tail = {.source = "Log.txt", .lines = "boom \"here\"\n\xC3\xA9\n", .digest = std::string(DIGEST)},
                     .channel = "test",
                     .game_version = "1.4.2",
                     .data_dir = root_ / "data",
                     .website_base = std::move(website_base),
                     .loopback_http = loopback_http,
                     .http = std::move(*http)};
  }
  // Uses the fixture's options_, which let the report reach the loopback server's plain http base
  // URL.
  void send(std::string website_base) { send_log_report(report(std::move(website_base)), options_); }
  void send() { send(server_.base_url()); }

  // Where an accepted send stores the digest, under the data_dir that report() sets.
  fs::path marker() const { return root_ / "data" / "state" / "log-report.sent"; }
  // Only the log-report target is taken, so logging on other targets cannot upset the ElementsAre
  // checks.
  std::vector<LogEntry> lines() const { return log_.entries_for(log::target::LOG_REPORT); }

  test::TempFolder root_;
  test::LoopbackServer server_;
  // http is listed only so the loopback server can be reached; a default LogReportOptions allows
  // https alone, as the later cases rely on.
  LogReportOptions options_{.timeout = 10s, .allowed_schemes = {"https", "http"}};
  test::LogCapture log_;
};

// The body carries no digest and no paths, only these six keys.
TEST_F(SendLogReport, PostsTheTailWithItsKeysInByteOrder) {
  server_.respond("/api/client-log", {.status = 204});

  send();

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/client-log");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The keys come in byte order: channel, gameVersion, launcherVersion, lines, platform, source.
  // The quote and the line feeds are escaped, but the two non-ASCII bytes are spliced in raw, so
  // the body must not escape them.
  EXPECT_EQ(requests[0].body,
            R"({"channel":"test","gameVersion":"1.4.2","launcherVersion":"0.2.26","lines":"boom \"here\"\n)"
            "\xC3\xA9"
            R"(\n","platform":"win-x64","source":"Log.txt"})");
}

TEST_F(SendLogReport, AcceptedAnswersStoreTheDigestAndOthersLeaveItForTheNextStart) {
  // 15 bytes is the size of the tail's lines: "boom " 5, a quote 1, "here" 4, a quote 1, a line
  // feed 1, two non-ASCII bytes 2, a line feed 1.
  const std::string accepted_line = "log report: the failed run's log (Log.txt, 15 bytes) was sent, the website answered {}";
  const std::string refused_line =
      "log report: the website answered {} to the failed run's log (Log.txt), it is tried again at the next start";
  // Traced: 413 makes accepted true, so the marker must hold DIGEST and one INFO line names 413;
  // 429 makes it false, so the marker stays empty and one WARN line names 429.
  for (std::uint16_t status : {200, 201, 204, 299, 400, 413, 415, 307, 401, 404, 429, 500, 503}) {
    const bool accepted = (status >= 200 && status < 300) || status == 400 || status == 413 || status == 415;
    // Each status starts without a marker or captured lines, so every round checks only its own
    // send.
    fs::remove(marker());
    log_.clear();
    // A redirect is an answer of its own: the log is never re-sent to the address it names.
    server_.respond("/api/client-log", status == 307 ? ScriptedResponse::redirect("/elsewhere", 307)
                                                     : ScriptedResponse{.status = status, .body = "ignored"});
    // /elsewhere answers so that a followed 307 would show up as a second request and fail the
    // count below.
    server_.respond("/elsewhere", {.status = 204});
    // The server keeps every request across rounds, so each round counts from its own starting
    // point.
    const std::size_t before = server_.requests().size();

    send();

    EXPECT_EQ(is_accepted_log_report_status(status), accepted) << status;
    EXPECT_EQ(server_.requests().size(), before + 1) << status;
    // For refused statuses the marker was removed and never rewritten, which read_text here reads
    // as an empty string.
    EXPECT_EQ(test::read_text(marker()), accepted ? std::string(DIGEST) : "") << status;
    EXPECT_THAT(lines(), ElementsAre(accepted ? LogEntry{"INFO", "dunmarra_launcher::log_report",
                                                         fmt::format(fmt::runtime(accepted_line), status)}
                                              : LogEntry{"WARN", "dunmarra_launcher::log_report",
                                                         fmt::format(fmt::runtime(refused_line), status)}))
        << status;
  }
}

// The server accepts, but a folder sits where the marker file goes, so storing the digest fails;
// the single WARN names the marker path and the OS reason and says the log is sent again.
TEST_F(SendLogReport, AnUnwritableMarkerIsReported) {
  server_.respond("/api/client-log", {.status = 200});
  fs::create_directories(marker());  // a folder where the file goes

  send();

  EXPECT_THAT(lines(), ElementsAre(LogEntry{"WARN", "dunmarra_launcher::log_report",
                                            fmt::format("log report: sent (Log.txt, answer 200) but {} could not be "
                                                        "written, it is sent again at the next start: Is a directory "
                                                        "(os error 21)",
                                                        marker().string())}));
}

// Three ways to get no answer: a scheme that is not allowed, a port with nothing listening, and a
// server that never sends its response head. Each yields one WARN starting with `failed`, and none
// creates the marker.
TEST_F(SendLogReport, NoAnswerLeavesTheMarkerAlone) {
  const std::string failed = "log report: upload of the failed run's log (Log.txt) failed, it is tried again at the "
                             "next start: ";
  // The head is held back until the server stops, so only the time limit can end the third case.
  server_.respond("/api/client-log", {.status = 204, .stall_before_head = test::UNTIL_STOPPED});
  // Set before the cases array is built, so the second and third cases copy the 200 ms limit; the
  // first uses default options instead.
  options_.timeout = 200ms;
  struct Case {
    std::string name;
    std::string base;
    LogReportOptions options;
  };
  const Case cases[] = {
      // The launcher as built sends the player's log over https only: nothing reaches the server.
      {"a website that is not https", server_.base_url(), LogReportOptions{}},
      {"nothing listens", fmt::format("http://127.0.0.1:{}", test::unused_loopback_port()), options_},
      {"the time limit runs out", server_.base_url(), options_},
  };
  for (const Case& c : cases) {
    log_.clear();
    send_log_report(report(c.base), c.options);
    ASSERT_EQ(lines().size(), 1u) << c.name;
    EXPECT_EQ(lines()[0].level, "WARN") << c.name;
    EXPECT_THAT(lines()[0].message, StartsWith(failed)) << c.name;
    // Only the https-only case must leave the server untouched; it runs first, before the third
    // case's stalled request is recorded.
    if (c.options.allowed_schemes == std::vector<std::string>{"https"}) {
      EXPECT_THAT(server_.requests(), IsEmpty());
    }
  }
  // Checked once after all cases: no failed upload created the marker.
  EXPECT_FALSE(fs::exists(marker()));
}

// A build against a local test realm posts to its loopback website over plain http, as its updater
// fetches releases there; every other build, and any other http address, sends nothing.
TEST_F(SendLogReport, PlainHttpOnlyToLoopbackInABuildForALocalRealm) {
  server_.respond("/api/client-log", {.status = 204});
  struct Case {
    std::string name;
    std::string base;
    LoopbackHttp loopback_http;
    bool delivered;
  };
  // The last case names loopback only in the URL's user part; the host actually reached is the one
  // after '@', so it must not count as loopback.
  const Case cases[] = {
      {"local realm build, loopback website", server_.base_url(), LoopbackHttp::Allowed, true},
      {"real realm build, loopback website", server_.base_url(), LoopbackHttp::Refused, false},
      {"local realm build, http off loopback", "http://192.0.2.1:9", LoopbackHttp::Allowed, false},
      {"local realm build, a user part naming loopback", "http://127.0.0.1@192.0.2.1:9", LoopbackHttp::Allowed, false},
  };
  for (const Case& c : cases) {
    fs::remove(marker());
    log_.clear();
    const std::size_t before = server_.requests().size();

    // The options as the launcher runs: https only.
    send_log_report(report(c.base, c.loopback_http), LogReportOptions{});

    // Delivery shows both at the server and in the marker, which the 204 answer fills.
    EXPECT_EQ(server_.requests().size(), before + (c.delivered ? 1 : 0)) << c.name;
    EXPECT_EQ(fs::exists(marker()), c.delivered) << c.name;
    // Every case logs exactly one line: INFO for a delivered report, WARN for one refused before
    // sending.
    ASSERT_EQ(lines().size(), 1u) << c.name;
    EXPECT_EQ(lines()[0].level, c.delivered ? "INFO" : "WARN") << c.name;
  }
}

}  // namespace
}  // namespace dunmarra
