/*
 * Tests for fetch_manifest. It reads the channel's win-x64 manifest from download_base with a ?t=
 * value from a clock, then fetches the detached minisign signature at manifest-sigs/<sha256>.sig.
 * It verifies that signature against the configured key and the channel/platform trusted comment,
 * and only then parses and validates the JSON. The FetchManifest fixture publishes responses on a
 * loopback server. It injects a clock counting up from 1,700,000,000, so every request target is
 * predictable, and captures the log lines of the manifest target. Errors are compared through
 * their error_debug text, and the cases cover statuses, an unsigned manifest, size caps, stalls, a
 * trusted comment for the wrong channel and validation after verification.
 */
#include "update/manifest/fetch_manifest.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/log.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/minisign_cli.h"

#include "update/digest/file_check_hash.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::LogEntry;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A tab separates the channel and platform fields, and they must match the channel and platform
// being fetched.
constexpr std::string_view GOOD_COMMENT = "channel:stable\tplatform:win-x64";
// Used both as the manifest idle timeout and as the signature timeout.
constexpr std::chrono::milliseconds SHORT_LIMIT = 300ms;
// Far beyond the limit, yet finite: a fetch without its limit ends in success and fails the test
// instead of hanging it.
constexpr std::chrono::milliseconds LONG_STALL = 10s;

// One file entry with a sha256 of 64 hex characters, enough to pass validation.
std::string valid_manifest_json() {
  return R"({"version":"1.4.0","server":{"host":"realm.example","name":"Dunmarra"},"files":[{"path":"Data/a.pak","size":3,"sha256":")" +
         std::string(64, 'a') + R"("}]})";
}

class FetchManifest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = std::make_unique<test::MinisignKeys>(); }
  static void TearDownTestSuite() { keys_.reset(); }

  // Serves `manifest` and, under its digest, `signature` (none when nullopt: the server's 404).
  void publish(const std::string& manifest, std::optional<ScriptedResponse> signature) {
    server_.respond("/stable/win-x64/manifest.json", {.body = manifest});
    // Left unserved, the signature path gets the loopback server's 404.
    if (signature) server_.respond(signature_path(manifest), std::move(*signature));
  }
  void publish_signed(const std::string& manifest, std::string_view comment = GOOD_COMMENT) {
    publish(manifest, ScriptedResponse{.body = keys_->sign(manifest, comment)});
  }
  // The path is keyed by the manifest's digest, so a changed manifest body needs its own signature
  // file.
  static std::string signature_path(const std::string& manifest) {
    return "/stable/win-x64/manifest-sigs/" + sha256_hex(manifest) + ".sig";
  }

  std::expected<Manifest, Error> fetch(std::string_view channel = "stable") {
    const AppConfig config{.download_base = server_.base_url(), .manifest_public_key = keys_->public_key_line()};
    ManifestFetchOptions options{.manifest_idle_timeout = SHORT_LIMIT, .signature_timeout = SHORT_LIMIT,
                                 .clock = [this] { return next_second_++; }};
    return fetch_manifest(client_, config, channel, options);
  }

  std::vector<LogEntry> manifest_log() const { return log_.entries_for(log::target::MANIFEST); }
  std::vector<std::string> request_targets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_.requests()) targets.push_back(request.target);
    return targets;
  }

  static std::unique_ptr<test::MinisignKeys> keys_;
  test::LoopbackServer server_;
  HttpClient client_ = HttpClient::create({.user_agent = "test"}).value();
  test::LogCapture log_;
  std::uint64_t next_second_ = 1'700'000'000;
};
std::unique_ptr<test::MinisignKeys> FetchManifest::keys_;

TEST_F(FetchManifest, ReturnsTheVerifiedManifest) {
  const std::string manifest = valid_manifest_json();
  publish_signed(manifest);

  const auto fetched = fetch();

  ASSERT_TRUE(fetched) << error_debug(fetched.error());
  EXPECT_EQ(fetched->version, "1.4.0");
  EXPECT_EQ(fetched->server.name, "Dunmarra");
  const std::string sha = sha256_hex(manifest);
  // Every address reads the clock anew, so no cache between us and the server answers twice.
  EXPECT_THAT(request_targets(), ElementsAre("/stable/win-x64/manifest.json?t=1700000000",
                                             fmt::format("/stable/win-x64/manifest-sigs/{}.sig?t=1700000001", sha)));
  EXPECT_THAT(manifest_log(), ElementsAre(LogEntry{"INFO", "dunmarra_launcher::manifest",
                                                   fmt::format("manifest stable/win-x64 sha256 {}: signature verified", sha)}));
}

TEST_F(FetchManifest, ManifestStatusIsHttpWithItsAddressAndNoSignatureRequest) {
  const auto fetched = fetch();  // nothing published: 404

  ASSERT_FALSE(fetched);
  EXPECT_EQ(error_debug(fetched.error()),
            fmt::format("Http {{ status: 404, url: \"{}\" }}", server_.url("/stable/win-x64/manifest.json?t=1700000000")));
  // A manifest error stops the fetch before the signature is asked for.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_THAT(manifest_log(), IsEmpty());
}

TEST_F(FetchManifest, MissingSignatureIsNotSigned) {
  const std::string manifest = valid_manifest_json();
  publish(manifest, std::nullopt);

  const auto fetched = fetch();

  ASSERT_FALSE(fetched);
  // A 404 on the signature alone becomes BadSignature rather than an Http error, and it logs an
  // ERROR line naming the expected .sig file.
  EXPECT_EQ(error_debug(fetched.error()), "BadSignature(\"it is not signed\")");
  const std::string sha = sha256_hex(manifest);
  EXPECT_THAT(manifest_log(),
              ElementsAre(LogEntry{"ERROR", "dunmarra_launcher::manifest",
                                   fmt::format("manifest stable/win-x64 sha256 {0} is not signed (no manifest-sigs/{0}.sig): "
                                               "update refused, nothing is installed from it",
                                               sha)}));
}

TEST_F(FetchManifest, SignatureStatusIsHttpWithTheSignatureAddress) {
  const std::string manifest = valid_manifest_json();
  publish(manifest, ScriptedResponse{.status = 500});

  const auto fetched = fetch();

  ASSERT_FALSE(fetched);
  // Any status other than 404 on the signature stays an Http error, carrying the signature url,
  // and logs nothing.
  EXPECT_EQ(error_debug(fetched.error()),
            fmt::format("Http {{ status: 500, url: \"{}\" }}", server_.url(signature_path(manifest) + "?t=1700000001")));
  EXPECT_THAT(manifest_log(), IsEmpty());
}

TEST_F(FetchManifest, OversizedBodiesAreRefusedWithoutKeepingThem) {
  const std::string manifest = valid_manifest_json();
  publish(manifest, ScriptedResponse{.body = std::string(MAX_MANIFEST_SIGNATURE_BYTES + 1, '#')});
  const AppConfig config{.download_base = server_.base_url(), .manifest_public_key = keys_->public_key_line()};

  // One byte past the manifest limit: refused before any signature is asked for.
  const auto too_long = fetch_manifest(client_, config, "stable", {.max_manifest_bytes = manifest.size() - 1});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(error_debug(too_long.error()), fmt::format("BadManifest(\"larger than {} bytes\")", manifest.size() - 1));
  EXPECT_EQ(server_.requests().size(), 1u);

  // Exactly at the limit the manifest passes, and the oversized signature is refused.
  const auto bad_signature = fetch_manifest(client_, config, "stable", {.max_manifest_bytes = manifest.size()});
  ASSERT_FALSE(bad_signature);
  EXPECT_EQ(error_debug(bad_signature.error()),
            fmt::format("BadSignature(\"larger than {} bytes\")", MAX_MANIFEST_SIGNATURE_BYTES));
}

// A refused status is the answer as soon as its head arrives: the error body is never waited for,
// so a slow, broken or oversized one changes nothing.
TEST_F(FetchManifest, ARefusedStatusIsDecidedAtTheHead) {
  const std::string manifest = valid_manifest_json();
  const std::string error_body(4096, '#');
  const test::BodyStall slow{.after_bytes = 1, .duration = LONG_STALL};
  struct Case {
    std::string name;
    ScriptedResponse manifest;
    std::optional<ScriptedResponse> signature;
    std::string expected;  // the error's debug form; {manifest} and {signature} stand for the addresses
  };
  const Case cases[] = {
      {"404 signature with a slow body", {.body = manifest}, ScriptedResponse{.status = 404, .body = error_body, .stall_in_body = slow},
       R"(BadSignature("it is not signed"))"},
      {"404 manifest whose body breaks off", {.status = 404, .body = error_body, .cut_after_bytes = 10}, std::nullopt,
       R"(Http { status: 404, url: "{manifest}" })"},
      {"404 manifest with a body above the cap", {.status = 404, .body = std::string(manifest.size() + 1, '#')}, std::nullopt,
       R"(Http { status: 404, url: "{manifest}" })"},
      {"500 signature with a slow body above the cap",
       {.body = manifest},
       ScriptedResponse{.status = 500, .body = std::string(MAX_MANIFEST_SIGNATURE_BYTES + 1, '#'), .stall_in_body = slow},
       R"(Http { status: 500, url: "{signature}" })"},
  };
  for (const auto& c : cases) {
    // A separate server per case, so a stalled body does not hold up the fixture's server.
    test::LoopbackServer server;
    server.respond("/stable/win-x64/manifest.json", c.manifest);
    if (c.signature) server.respond(signature_path(manifest), *c.signature);
    const AppConfig config{.download_base = server.base_url(), .manifest_public_key = keys_->public_key_line()};
    log_.clear();

    // The manifest cap is the good manifest's size. A signature body waited for would end as
    // Offline after its limit, well before the stall ends; the fixed path never waits for it.
    const auto fetched = fetch_manifest(client_, config, "stable",
                                        {.manifest_idle_timeout = LONG_STALL / 2, .signature_timeout = LONG_STALL / 5,
                                         .max_manifest_bytes = manifest.size(), .clock = [] { return std::uint64_t{7}; }});

    ASSERT_FALSE(fetched) << c.name;
    std::string expected = c.expected;
    // Only the first occurrence of a placeholder is replaced; each expected text holds at most
    // one.
    const auto replace = [&](std::string_view name, const std::string& url) {
      if (const auto at = expected.find(name); at != std::string::npos) expected.replace(at, name.size(), url);
    };
    replace("{manifest}", server.url("/stable/win-x64/manifest.json?t=7"));
    replace("{signature}", server.url(signature_path(manifest) + "?t=7"));
    EXPECT_EQ(error_debug(fetched.error()), expected) << c.name;
    // The not-signed refusal writes its ERROR line; no other case writes a line of its own.
    EXPECT_EQ(manifest_log().size(), c.signature && c.signature->status == 404 ? 1u : 0u) << c.name;
    EXPECT_THAT(log_.entries_for(log::target::ERROR), IsEmpty()) << c.name;
  }
}

TEST_F(FetchManifest, StalledServerIsOfflineAfterTheLimit) {
  const std::string manifest = valid_manifest_json();
  const std::string signature = keys_->sign(manifest, GOOD_COMMENT);
  struct Case {
    std::string name;
    ScriptedResponse manifest;
    ScriptedResponse signature;
  };
  // Each case stalls at a different point, before the head or after 10 body bytes, of the manifest
  // or the signature. Each must end as Offline once the 300 ms limit passes.
  const Case cases[] = {
      {"manifest before its head", {.body = manifest, .stall_before_head = LONG_STALL}, {.body = signature}},
      {"manifest in its body", {.body = manifest, .stall_in_body = test::BodyStall{.after_bytes = 10, .duration = LONG_STALL}}, {.body = signature}},
      {"signature before its head", {.body = manifest}, {.body = signature, .stall_before_head = LONG_STALL}},
      {"signature in its body", {.body = manifest}, {.body = signature, .stall_in_body = test::BodyStall{.after_bytes = 10, .duration = LONG_STALL}}},
  };
  for (const auto& c : cases) {
    test::LoopbackServer server;
    server.respond("/stable/win-x64/manifest.json", c.manifest);
    server.respond(signature_path(manifest), c.signature);
    const AppConfig config{.download_base = server.base_url(), .manifest_public_key = keys_->public_key_line()};

    // The fixture's clock is not passed, so the t values are unknown and the targets go unchecked.
    const auto fetched = fetch_manifest(client_, config, "stable", {.manifest_idle_timeout = SHORT_LIMIT, .signature_timeout = SHORT_LIMIT});

    ASSERT_FALSE(fetched) << c.name;
    EXPECT_TRUE(fetched.error().is<Error::Offline>()) << c.name << ": " << error_debug(fetched.error());
  }
  // This reads the fixture's log capture, so stalls and timeouts must write no manifest line.
  EXPECT_THAT(manifest_log(), IsEmpty());
}

TEST_F(FetchManifest, RefusedSignatureIsLoggedWithItsReason) {
  // Not JSON either: the signature is refused before the bytes are read.
  const std::string manifest = "<html>";
  publish_signed(manifest, "channel:test\tplatform:win-x64");

  const auto fetched = fetch();

  ASSERT_FALSE(fetched);
  // In the reported reason, the tab of the trusted comment appears as a space.
  const std::string reason = "the signature is for another channel or platform (channel:test platform:win-x64)";
  EXPECT_EQ(error_debug(fetched.error()), fmt::format("BadSignature(\"{}\")", reason));
  EXPECT_THAT(manifest_log(),
              ElementsAre(LogEntry{"ERROR", "dunmarra_launcher::manifest",
                                   fmt::format("manifest stable/win-x64 sha256 {}: signature check failed ({}): update "
                                               "refused, nothing is installed from it",
                                               sha256_hex(manifest), reason)}));
}

TEST_F(FetchManifest, SignedBytesAreReadAndValidatedAfterVerification) {
  struct Case {
    std::string name;
    std::string manifest;
    std::string error;
  };
  // Every case is correctly signed, so verification logs its INFO line and the failure comes from
  // parsing or validation. A leading byte order mark is not skipped, and minLauncher is reported
  // as written.
  const Case cases[] = {
      {"not JSON", "<html>", "BadManifest(\"not valid JSON: expected value at line 1 column 1\")"},
      {"byte order mark", "\xEF\xBB\xBF" + valid_manifest_json(), "BadManifest(\"not valid JSON: expected value at line 1 column 1\")"},
      {"no files", R"({"version":"1","server":{"host":"h"},"files":[]})", "BadManifest(\"no files\")"},
      {"launcher too old", R"({"version":"1","minLauncher":"v9-beta","server":{"host":"h"},"files":[{"path":"a","size":1,"sha256":")" +
                               std::string(64, 'a') + R"("}]})",
       "LauncherTooOld { need: \"v9-beta\" }"},
  };
  for (const auto& c : cases) {
    // Cleared per case, so each iteration expects exactly its own INFO line.
    log_.clear();
    publish_signed(c.manifest);

    const auto fetched = fetch();

    ASSERT_FALSE(fetched) << c.name;
    EXPECT_EQ(error_debug(fetched.error()), c.error) << c.name;
    EXPECT_THAT(manifest_log(), ElementsAre(LogEntry{"INFO", "dunmarra_launcher::manifest",
                                                     fmt::format("manifest stable/win-x64 sha256 {}: signature verified",
                                                                 sha256_hex(c.manifest))}))
        << c.name;
  }
}

TEST(ManifestUrl, NamesChannelPlatformAndSeconds) {
  // The platform is always win-x64 here. The signature address uses whatever digest text it is
  // given.
  EXPECT_EQ(manifest_url("https://dl.example", "test", 0), "https://dl.example/test/win-x64/manifest.json?t=0");
  EXPECT_EQ(manifest_signature_url("https://dl.example", "stable", "ab", 17), "https://dl.example/stable/win-x64/manifest-sigs/ab.sig?t=17");
}

}  // namespace
}  // namespace dunmarra
