/*
 * Tests the update check: parsing a version from a manifest's opening bytes, the version-text
 * rule, the reply's key order, and check_updates run against a loopback server. The fixture writes
 * an installed index, publishes a manifest together with a minisign signature stored under its
 * sha256, and serves the launcher release description (204 by default). run() calls the command
 * body through a recorded reply and checks that it answered and released the busy lock. The cases
 * cover ranged head reads, full fetches, deadlines and a held lock.
 */
#include "update/launcher/check_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/error.h"
#include "platform/log.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/minisign_cli.h"
#include "support/temp_folder.h"
#include "update/launcher/check_updates_peek.h"
#include "update/sync/index.h"

#include "update/digest/file_check_hash.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::LogEntry;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is the fixed clock injected through options_.manifest.clock; it also appears as the ?t=
// query on the manifest URL, which is why manifest_url_now uses it.
constexpr std::uint64_t NOW = 1'700'000'000;
constexpr std::string_view MANIFEST_PATH = "/stable/win-x64/manifest.json";
constexpr std::string_view LAUNCHER_PATH = "/launcher/stable/linux-x86_64.json";

// first_keys is spliced in before "server" and "files", so a test decides which key opens the
// manifest. For example, manifest_json(R"("version":"1.4.0")") starts
// {"version":"1.4.0","server":...}. Doubled braces are fmt escapes for literal braces.
std::string manifest_json(std::string_view first_keys) {
  return fmt::format(R"({{{},"server":{{"host":"realm.example","name":"Dunmarra"}},"files":[{{"path":"Data/a.pak","size":3,"sha256":"{}"}}]}})",
                     first_keys, std::string(64, 'a'));
}

TEST(ManifestHead, reads_the_version_only_when_the_manifest_opens_with_it) {
  struct Case {
    std::string head;
    std::optional<std::string> version;
  };
  // A version is accepted only as the first key, lower-case, and 1 to 64 characters of version
  // text. One byte order mark before the brace is allowed, and so are Unicode spaces between
  // tokens.
  const Case cases[] = {
      {R"({"version":"1.4.0","files":[]})", "1.4.0"},
      // Byte order marks, then a pretty-printed opening cut short of its end.
      {"\xEF\xBB\xBF\xEF\xBB\xBF\r\n  {\n    \"version\" :\t\"1.4.0_b+7\",\n    \"files\": [", "1.4.0_b+7"},
      {"\xC2\xA0{\xE3\x80\x80\"version\":\xE2\x80\xA8\"1.4.0\"", "1.4.0"},
      {R"({"version":")" + std::string(64, '9') + "\"", std::string(64, '9')},
      {" \xEF\xBB\xBF{\"version\":\"1.4.0\"", std::nullopt},  // a mark after white space
      {R"({"minLauncher":"0.2.0","version":"1.4.0"})", std::nullopt},
      {R"({"Version":"1.4.0"})", std::nullopt},
      {R"({"version":")" + std::string(65, '9') + "\"", std::nullopt},
      {R"({"version":"1.4 beta"})", std::nullopt},
      {R"({"version":"1.4\"x"})", std::nullopt},
      {R"({"version":""})", std::nullopt},
      {R"({"version":"1.4.0)", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {"\xFF{\"version\":\"1.4.0\"", std::nullopt},
      {"", std::nullopt},
  };
  // Structured bindings let each case's head be streamed on failure.
  for (const auto& [head, version] : cases) EXPECT_EQ(version_from_manifest_head(head), version) << head;
}

TEST(ManifestHead, version_text_is_letters_digits_and_four_marks) {
  // Empty text passes this character test; the head parser still rejects an empty version, as its
  // cases show.
  EXPECT_TRUE(is_version_text(""));
  EXPECT_TRUE(is_version_text("AZaz09.+_-"));
  for (std::string_view text : {"1 0", "1/0", "1\"0", "1\\0", "\xC3\xA9", "1:0"}) EXPECT_FALSE(is_version_text(text)) << text;
}

TEST(UpdateCheckReply, keeps_its_key_order) {
  // gameError is left out of the initializer, so it serializes as null while keeping its place
  // between gameUpdate and launcherUpdate.
  EXPECT_EQ(serialize_update_check({.channel = "test",
                                    .installed_version = "1.3.0",
                                    .game_version = "1.4.0",
                                    .game_update = true,
                                    .launcher_update = "0.3.0",
                                    .game_running = true}),
            R"({"channel":"test","installedVersion":"1.3.0","gameVersion":"1.4.0","gameUpdate":true,"gameError":null,)"
            R"("launcherUpdate":"0.3.0","gameRunning":true})");
}

class CheckUpdates : public ::testing::Test {
 protected:
  // Key generation happens once for the whole suite; every test signs and verifies with the same
  // static keys_.
  static void SetUpTestSuite() { keys_ = std::make_unique<test::MinisignKeys>(); }
  static void TearDownTestSuite() { keys_.reset(); }

  // Each test starts with the trusted manifest key, 5-second limits, a fixed clock, and a launcher
  // endpoint answering 204. That 204 means no release is offered, so the launcher part stays quiet
  // unless a test overrides it.
  void SetUp() override {
    state_->config.manifest_public_key = keys_->public_key_line();
    options_.update_check_timeout = 5s;
    options_.manifest = {.manifest_idle_timeout = 5s, .signature_timeout = 5s, .clock = [] { return NOW; }};
    // Plain http must be allowed because the loopback server speaks http.
    options_.launcher.allowed_schemes = {"http", "https"};
    options_.launcher.check_timeout = 5s;
    server_.respond(std::string(LAUNCHER_PATH), {.status = 204});
  }

  // Writes the installed index for the win-x64 platform. With with_file false the index lists no
  // files, and the reply then reports installedVersion as null.
  void install(std::string version, std::string channel, bool with_file = true) {
    Index index{.version = std::move(version), .channel = std::move(channel), .platform = "win-x64"};
    if (with_file) index.files["Data/a.pak"] = Entry{.sha256 = std::string(64, 'a'), .size = 3};
    ASSERT_TRUE(write_index(index, index_path(state_->data_dir)).has_value());
  }
  // Serves `manifest` with its signature, as the sync would fetch it.
  void publish(const std::string& manifest, ScriptedResponse response = {}) {
    // The body is set on the caller's response, so scripted options such as chunk_size or
    // honour_range still apply to the manifest.
    response.body = manifest;
    server_.respond(std::string(MANIFEST_PATH), response);
    // The signature is looked up by the sha256 of the exact manifest bytes and carries the channel
    // and platform as its trusted comment. Changing the manifest therefore needs a fresh publish.
    server_.respond("/stable/win-x64/manifest-sigs/" + sha256_hex(manifest) + ".sig",
                    {.body = keys_->sign(manifest, "channel:stable\tplatform:win-x64")});
  }
  void offer_launcher(std::string_view version) {
    server_.respond(std::string(LAUNCHER_PATH),
                    {.body = fmt::format(R"({{"version":"{}","url":"https://download.example/l","signature":"c2ln"}})", version)});
  }

  // Goes through check_updates_body, the command entry point, rather than check_updates. This lets
  // it check that a reply was sent and that the busy lock is free afterwards.
  std::string run() {
    test::RecordedReply recorded;
    CommandCall call{.name = "check_updates", .reply = recorded.reply()};
    check_updates_body(options_)(app_, *state_, call);
    EXPECT_TRUE(recorded.answered());
    EXPECT_FALSE(state_->busy.held());
    return recorded.text();
  }

  std::vector<LogEntry> commands_log() const { return log_.entries_for(log::target::COMMANDS); }
  // The manifest URL includes ?t=NOW, matching the URL the sync requests.
  std::string manifest_url_now() const { return server_.url(fmt::format("{}?t={}", MANIFEST_PATH, NOW)); }

  static std::unique_ptr<test::MinisignKeys> keys_;
  test::TempFolder root_;
  test::LoopbackServer server_;
  // state_ reads root_ and server_, so it must stay declared after them; members are initialized
  // in declaration order.
  std::unique_ptr<AppState> state_ = test::make_state(root_, {}, server_.base_url());
  test::FakeApp app_;
  test::LogCapture log_;
  CheckUpdatesOptions options_;
};
// This is the out-of-class definition of the static key holder shared by the suite.
std::unique_ptr<test::MinisignKeys> CheckUpdates::keys_;

// Expected log line under the commands target, in level, target, message order.
LogEntry commands_line(std::string level, std::string message) {
  return {std::move(level), "dunmarra_launcher::commands", std::move(message)};
}

TEST_F(CheckUpdates, answers_what_is_new) {
  const std::string head_manifest = manifest_json(R"("version":"1.4.0")");
  const std::string not_found =
      error_message(Error::Http{404, fmt::format("http://127.0.0.1:{}{}?t={}", server_.port(), MANIFEST_PATH, NOW)});
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reply;
    std::vector<LogEntry> log;
  };
  // Only cases that see an update, a changed version or a failure write an INFO or WARN line; an
  // up-to-date check with the game stopped logs nothing. A different installed channel counts as
  // an update even when the versions match.
  const Case cases[] = {
      {"up to date", [&] { install("1.4.0", "stable"); },
       R"({"channel":"stable","installedVersion":"1.4.0","gameVersion":"1.4.0","gameUpdate":false,"gameError":null,"launcherUpdate":null,"gameRunning":false})",
       {}},
      {"another version published", [&] { install("1.3.0", "stable"); },
       R"({"channel":"stable","installedVersion":"1.3.0","gameVersion":"1.4.0","gameUpdate":true,"gameError":null,"launcherUpdate":null,"gameRunning":false})",
       {commands_line("INFO", R"(update check stable: game Some("1.3.0") -> Some("1.4.0"), launcher update None, game running false)")}},
      {"installed from the other channel", [&] { install("1.4.0", "test"); },
       R"({"channel":"stable","installedVersion":"1.4.0","gameVersion":"1.4.0","gameUpdate":true,"gameError":null,"launcherUpdate":null,"gameRunning":false})",
       {commands_line("INFO", R"(update check stable: game Some("1.4.0") -> Some("1.4.0"), launcher update None, game running false)")}},
      {"an index without files", [&] { install("1.4.0", "stable", false); },
       R"({"channel":"stable","installedVersion":null,"gameVersion":"1.4.0","gameUpdate":true,"gameError":null,"launcherUpdate":null,"gameRunning":false})",
       {commands_line("INFO", R"(update check stable: game None -> Some("1.4.0"), launcher update None, game running false)")}},
      {"game running", [&] {
         install("1.4.0", "stable");
         // A running game is marked by a process id in running_game; the reply then reports
         // gameRunning true.
         state_->running_game->lock()->emplace(4242u);
       },
       R"({"channel":"stable","installedVersion":"1.4.0","gameVersion":"1.4.0","gameUpdate":false,"gameError":null,"launcherUpdate":null,"gameRunning":true})",
       {}},
      {"newer launcher while the manifest is missing", [&] {
         install("1.4.0", "stable");
         // The manifest's 404 becomes gameError while the launcher result is still reported: the
         // two checks fail independently.
         server_.respond(std::string(MANIFEST_PATH), {.status = 404});
         offer_launcher("0.3.0");
       },
       R"({"channel":"stable","installedVersion":"1.4.0","gameVersion":null,"gameUpdate":false,"gameError":)" +
           compact_json(nlohmann::json(not_found)) + R"(,"launcherUpdate":"0.3.0","gameRunning":false})",
       {commands_line("WARN", "update check stable: " + error_debug(Error::Http{404, manifest_url_now()})),
        commands_line("INFO", R"(update check stable: game Some("1.4.0") -> None, launcher update Some("0.3.0"), game running false)")}},
      {"launcher check failing", [&] {
         install("1.4.0", "stable");
         // "0.3" is not three numbers, so the launcher check fails with a WARN and launcherUpdate
         // stays null. The game result is unaffected.
         offer_launcher("0.3");
       },
       R"({"channel":"stable","installedVersion":"1.4.0","gameVersion":"1.4.0","gameUpdate":false,"gameError":null,"launcherUpdate":null,"gameRunning":false})",
       {commands_line("WARN", "launcher update check failed: the release description's version \"0.3\" is not a semantic "
                              "version: it is not three numbers separated by dots")}},
  };
  // Each pass restores the defaults before arrange() runs, so a case's own responses override them
  // and nothing carries over between cases.
  for (const auto& [name, arrange, reply, log] : cases) {
    SCOPED_TRACE(name);
    state_->running_game->lock()->reset();
    server_.respond(std::string(LAUNCHER_PATH), {.status = 204});
    publish(head_manifest);
    log_.clear();
    arrange();

    EXPECT_EQ(run(), reply);
    EXPECT_EQ(commands_log(), log);
  }
  // The game check asked only for the head of the manifest.
  for (const auto& request : server_.requests()) {
    if (request.path == MANIFEST_PATH) {
      // The head is asked for as bytes 0 to 1023, that is, the first 1024 bytes.
      EXPECT_EQ(request.header("range"), "bytes=0-1023");
    }
  }
}

TEST_F(CheckUpdates, reads_the_whole_manifest_when_its_head_holds_no_version) {
  // The 2000 spaces push the manifest past the first kilobyte, so a server that ignores the range
  // sends more than the head.
  const std::string padding(2000, ' ');
  struct Case {
    std::string name;
    std::string manifest;
    bool honour_range;
    std::string game_version;
    bool full_fetch;
  };
  // When the head holds no accepted version, the full fetch still supplies it, even a
  // blank-containing "1.5 0". When the version opens the manifest, no full fetch happens even if
  // the range is ignored.
  const Case cases[] = {
      {"minLauncher first", manifest_json(R"("minLauncher":"0.2.0","version":"1.5.0")"), true, "1.5.0", true},
      {"a version of a blank", manifest_json(R"("version":"1.5 0")"), true, "1.5 0", true},
      // A server that ignores the range: reading stops after the first kilobyte or so.
      {"range ignored", manifest_json(R"("version":"1.6.0")") + padding, false, "1.6.0", false},
  };
  for (const auto& [name, manifest, honour_range, game_version, full_fetch] : cases) {
    SCOPED_TRACE(name);
    log_.clear();
    // Sending 512-byte chunks lets reading stop partway through a body that ignores the range.
    publish(manifest, {.chunk_size = 512, .honour_range = honour_range});

    const auto check = check_updates(app_, *state_, options_);

    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->game_version, game_version);
    EXPECT_EQ(check->game_error, std::nullopt);
    const LogEntry reading_all{"INFO", "dunmarra_launcher::manifest",
                               "version not in the first bytes of the stable manifest; reading all of it"};
    const auto manifest_log = log_.entries_for(log::target::MANIFEST);
    // A full fetch is detected by the manifest log's first line.
    EXPECT_EQ(!manifest_log.empty() && manifest_log.front() == reading_all, full_fetch);
  }
}

TEST_F(CheckUpdates, gives_up_on_checks_that_pass_their_limits) {
  const std::string offline = compact_json(nlohmann::json(error_message(Error::Offline{})));
  struct Case {
    std::string name;
    std::chrono::milliseconds update_check_timeout;
    std::chrono::milliseconds ranged_request_timeout;
    std::vector<LogEntry> log;
  };
  // In the first case the overall deadline of 300ms hits first, so both the stalled manifest and
  // the stalled launcher check log "timed out". In the second only the manifest request stalls,
  // and its own limit turns into Offline.
  const Case cases[] = {
      {"the checks' deadline", 300ms, 10s,
       {commands_line("WARN", "update check stable: timed out"), commands_line("WARN", "launcher update check timed out")}},
      {"the ranged request's limit", 10s, 300ms,
       {commands_line("WARN", "update check stable: Offline")}},
  };
  for (const auto& [name, update_check_timeout, ranged_request_timeout, log] : cases) {
    SCOPED_TRACE(name);
    log_.clear();
    server_.respond(std::string(MANIFEST_PATH), {.stall_before_head = test::UNTIL_STOPPED});
    // The launcher endpoint stalls only in the deadline case; otherwise it answers 204 and writes
    // no line.
    if (update_check_timeout < 1s) {
      server_.respond(std::string(LAUNCHER_PATH), {.stall_before_head = test::UNTIL_STOPPED});
    } else {
      server_.respond(std::string(LAUNCHER_PATH), {.status = 204});
    }
    options_.update_check_timeout = update_check_timeout;
    options_.launcher.check_timeout = 10s;
    // The ranged request's limit is taken from manifest.signature_timeout here.
    options_.manifest.signature_timeout = ranged_request_timeout;

    // Both cases give the same reply: no installed index, and Offline as the game error.
    EXPECT_EQ(run(), R"({"channel":"stable","installedVersion":null,"gameVersion":null,"gameUpdate":false,"gameError":)" +
                         offline + R"(,"launcherUpdate":null,"gameRunning":false})");
    EXPECT_EQ(commands_log(), log);
  }
}

// The head holds no version, so the whole manifest is fetched; that fetch outlives the deadline.
// The abandoned request is no network fault: only the check's own "timed out" line is written.
TEST_F(CheckUpdates, an_abandoned_full_manifest_fetch_ends_silently) {
  const std::string manifest = manifest_json(R"("minLauncher":"0.2.0","version":"1.5.0")");
  publish(manifest);
  // The first (ranged) request gets the manifest, whose head lacks a version; the second, full
  // request stalls until the server stops, so it outlives the 300ms deadline.
  server_.respond_in_order(std::string(MANIFEST_PATH),
                           {{.body = manifest}, {.body = manifest, .stall_before_head = test::UNTIL_STOPPED}});
  options_.update_check_timeout = 300ms;

  const auto check = check_updates(app_, *state_, options_);

  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->game_error, error_message(Error::Offline{}));
  EXPECT_EQ(commands_log(), std::vector<LogEntry>{commands_line("WARN", "update check stable: timed out")});
  // The abandoned fetch must not surface as an error-level entry.
  EXPECT_THAT(log_.entries_for(log::target::ERROR), ::testing::IsEmpty());
}

TEST_F(CheckUpdates, answers_null_while_another_command_holds_the_lock) {
  // The test holds the busy lock for the whole call, so the command cannot acquire it.
  auto held = state_->busy.try_acquire();
  test::RecordedReply recorded;
  CommandCall call{.name = "check_updates", .reply = recorded.reply()};

  check_updates_body(options_)(app_, *state_, call);

  // A held lock gives a plain null reply with no log lines and no network requests.
  EXPECT_EQ(recorded.text(), "null");
  EXPECT_THAT(log_.entries(), IsEmpty());
  EXPECT_THAT(server_.requests(), IsEmpty());
}

}  // namespace
}  // namespace dunmarra
