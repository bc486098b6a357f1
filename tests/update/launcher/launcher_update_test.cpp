/*
 * Tests check_launcher_update against a loopback server that serves the channel's release
 * description and the launcher download. The fixture injects settings with http allowed, a
 * temporary install path and an exec that records the program instead of starting it. run()
 * captures the reply along with the number of events, the log and the lock state at the moment of
 * answering. A missing answer means the command installed and executed the new launcher. The cases
 * cover version comparison, progress events, signature refusal, channel choice, the default
 * https-only setting, the busy lock and a failing check.
 */
#include "update/launcher/launcher_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "platform/log.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/minisign_cli.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::encode_base64;
using test::LogEntry;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// This is the stable channel's release description for linux-x86_64; the channel segment changes
// with the settings.
constexpr std::string_view STABLE_ENDPOINT = "/launcher/stable/linux-x86_64.json";
constexpr std::string_view DOWNLOAD_PATH = "/files/dunmarra-launcher-0.3.0";

// What the command answered, and what had happened by the moment it answered.
struct Answer {
  // These defaults only matter when the reply lambda does not fill every field, as in the
  // loopback-realm test.
  ReplyKind kind = ReplyKind::Resolve;
  std::string text;
  std::size_t events_before = 0;
  std::vector<LogEntry> log_before;
  bool busy_at_answer = true;
};

class LauncherUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = std::make_unique<test::MinisignKeys>(); }
  static void TearDownTestSuite() { keys_.reset(); }

  // The updater key is the whole minisign public key file, base64-encoded.
  void SetUp() override { state_->config.updater_public_key = encode_base64(keys_->public_key_file()); }

  // These are the settings passed to the command: short timeouts, http allowed, the fixture's
  // install path, and an exec that only records what would run.
  UpdaterSettings seams() {
    return UpdaterSettings{
        .allowed_schemes = {"http", "https"},
        .check_timeout = 2s,
        .download_idle_timeout = 2s,
        .install_path = install_path_,
        .exec =
            [this](const std::filesystem::path& program) -> std::expected<void, IoError> {
          // Success from exec is what lets the command end without answering, standing in for a
          // replaced process.
          executed_.push_back(program);
          return {};
        },
    };
  }

  std::string description(std::string_view version, std::string_view signature) const {
    nlohmann::json platform = {{"url", server_.url(DOWNLOAD_PATH)}, {"signature", encode_base64(signature)}};
    // The description lists one platform entry under linux-x86_64, pointing at DOWNLOAD_PATH on
    // the loopback server, with the signature base64-encoded.
    return nlohmann::json{{"version", version}, {"notes", "Faster start"}, {"platforms", {{"linux-x86_64", platform}}}}.dump();
  }

  // Publishes `binary` as launcher 0.3.0 with `signature`, or a good signature of it.
  void publish(const std::string& binary, std::optional<std::string> signature = std::nullopt,
               ScriptedResponse download = {}) {
    // The good signature signs the binary with "0.3.0" as its trusted comment.
    server_.respond(std::string(STABLE_ENDPOINT), {.body = description("0.3.0", signature.value_or(keys_->sign(binary, "0.3.0")))});
    // The body is set on the caller's scripted response, so chunking and Content-Length options
    // apply to the download.
    download.body = binary;
    server_.respond(std::string(DOWNLOAD_PATH), download);
  }

  // Runs the command; nullopt when it did not answer (the process counts as replaced).
  std::optional<Answer> run() {
    std::optional<Answer> answer;
    Reply reply([&](ReplyKind kind, std::string text) {
      // The snapshot is taken inside the reply, so later events, log lines or lock changes do not
      // show in it.
      answer = Answer{kind, std::move(text), app_->events().size(), log_.entries(), state_->busy.held()};
    });
    check_launcher_update(*app_, *state_, reply, seams());
    return answer;
  }

  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.path);
    return paths;
  }
  std::vector<LogEntry> commands_log() const { return log_.entries_for(log::target::COMMANDS); }

  static std::unique_ptr<test::MinisignKeys> keys_;
  test::TempFolder root_;
  test::LoopbackServer server_;
  std::unique_ptr<AppState> state_ = test::make_state(root_, {}, server_.base_url());
  // This is held by pointer so a case can swap in a fresh FakeApp and count only its own events.
  std::unique_ptr<test::FakeApp> app_ = std::make_unique<test::FakeApp>();
  test::LogCapture log_;
  // The path is built from root_, which is declared earlier, so the old and new launcher files
  // live in the temporary folder.
  std::filesystem::path install_path_ = root_ / "bin" / "dunmarra-launcher";
  std::vector<std::filesystem::path> executed_;
};
std::unique_ptr<test::MinisignKeys> LauncherUpdate::keys_;

const LogEntry FOUND{"INFO", "dunmarra_launcher::commands", "launcher update 0.3.0 found; installing"};
const LogEntry DOWNLOADED{"INFO", "dunmarra_launcher::commands", "launcher update downloaded"};

TEST_F(LauncherUpdate, answers_null_unless_a_greater_version_is_offered) {
  struct Case {
    ScriptedResponse endpoint;
    bool game_running;
    std::string reply;
  };
  // None of 0.2.26, 0.2.25 or 0.2.26-rc.1 counts as greater here. A 204 offers nothing at all.
  const Case cases[] = {
      {{.body = description("0.2.26", "s")}, false, "null"},
      {{.body = description("0.2.25", "s")}, false, "null"},
      {{.body = description("0.2.26-rc.1", "s")}, false, "null"},
      {{.status = 204}, false, "null"},
      // Newer, but the game runs: the version, and nothing is downloaded.
      {{.body = description("0.3.0", "s")}, true, R"("0.3.0")"},
  };
  for (const auto& [endpoint, game_running, reply] : cases) {
    SCOPED_TRACE(endpoint.body);
    log_.clear();
    // The running-game case comes last, so marking the game as running leaves the earlier cases
    // untouched.
    if (game_running) state_->running_game->lock()->emplace(4242u);
    server_.respond(std::string(STABLE_ENDPOINT), endpoint);

    const auto answer = run();

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, ReplyKind::Resolve);
    EXPECT_EQ(answer->text, reply);
    EXPECT_FALSE(answer->busy_at_answer);
    EXPECT_THAT(app_->events(), IsEmpty());
    // The last request being the endpoint shows that no download followed.
    EXPECT_EQ(request_paths().back(), STABLE_ENDPOINT);
    if (game_running) {
      EXPECT_THAT(commands_log(), ElementsAre(FOUND));
    } else {
      EXPECT_THAT(commands_log(), IsEmpty());
    }
  }
}

TEST_F(LauncherUpdate, installs_a_newer_launcher_reporting_each_chunk) {
  const std::string binary(200'000, 'L');
  // The same install runs with and without Content-Length. The progress "total" is the size in the
  // first pass and null in the second.
  for (bool declared : {true, false}) {
    SCOPED_TRACE(declared ? "with Content-Length" : "without Content-Length");
    app_ = std::make_unique<test::FakeApp>();
    executed_.clear();
    log_.clear();
    // The install path starts with other contents, so reading the binary back proves it was
    // replaced.
    test::write_text(install_path_, "old launcher");
    publish(binary, std::nullopt, {.chunk_size = 8192, .omit_content_length = !declared});

    const auto answer = run();

    EXPECT_FALSE(answer.has_value()) << answer->text;
    EXPECT_TRUE(test::read_text(install_path_) == binary);
    EXPECT_EQ(executed_, std::vector<std::filesystem::path>{install_path_});
    EXPECT_THAT(commands_log(), ElementsAre(FOUND, DOWNLOADED));
    const auto events = app_->events();
    ASSERT_FALSE(events.empty());
    std::uint64_t last = 0;
    for (const auto& event : events) {
      EXPECT_EQ(event.name, "launcher-update");
      const auto payload = nlohmann::json::parse(event.payload);
      EXPECT_EQ(payload["version"], "0.3.0");
      // Each chunk event reports strictly more downloaded bytes than the previous one, ending at
      // the full 200,000.
      EXPECT_GT(payload["downloaded"].get<std::uint64_t>(), last);
      last = payload["downloaded"].get<std::uint64_t>();
      EXPECT_EQ(payload["total"], declared ? nlohmann::json(binary.size()) : nlohmann::json(nullptr));
    }
    EXPECT_EQ(last, binary.size());
    EXPECT_EQ(events.back().payload, launcher_update_payload("0.3.0", binary.size(),
                                                              declared ? std::optional<std::uint64_t>(binary.size()) : std::nullopt));
  }
  // An unknown total serializes as null.
  EXPECT_EQ(launcher_update_payload("0.3.0", 7, std::nullopt), R"({"version":"0.3.0","downloaded":7,"total":null})");
}

TEST_F(LauncherUpdate, refuses_a_download_whose_signature_does_not_verify) {
  const std::string binary(50'000, 'L');
  struct Case {
    std::string signature;
    std::string reason;
  };
  // The first signature covers other bytes; the second uses the legacy format, which is refused
  // for its algorithm before any comparison.
  const Case cases[] = {
      {keys_->sign("other bytes", "0.3.0"), "The signature verification failed"},
      {keys_->sign(binary, "0.3.0", test::MinisignFormat::Legacy), "Unexpected signature algorithm"},
  };
  for (const auto& [signature, reason] : cases) {
    SCOPED_TRACE(reason);
    app_ = std::make_unique<test::FakeApp>();
    log_.clear();
    test::write_text(install_path_, "old launcher");
    publish(binary, signature, {.chunk_size = 10'000});

    const auto answer = run();

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, ReplyKind::Reject);
    EXPECT_EQ(answer->text, "The launcher update failed: the download's signature does not verify: " + reason);
    // Every event and the downloaded line came before the answer, and the lock was already free.
    EXPECT_EQ(answer->events_before, app_->events().size());
    EXPECT_GT(answer->events_before, 0u);
    std::vector<LogEntry> commands_before;
    for (const auto& entry : answer->log_before) {
      if (entry.target == log::target::COMMANDS) commands_before.push_back(entry);
    }
    EXPECT_THAT(commands_before, ElementsAre(FOUND, DOWNLOADED));
    EXPECT_FALSE(answer->busy_at_answer);
    // The refused download leaves the old launcher in place, and exec is never called.
    EXPECT_EQ(test::read_text(install_path_), "old launcher");
    EXPECT_THAT(executed_, IsEmpty());
  }
}

TEST_F(LauncherUpdate, reads_the_release_of_the_channel_in_force) {
  *state_->settings.lock() = Settings{.channel = "test"};
  // Only the test channel's endpoint is scripted, and the request list must show that path alone.
  server_.respond("/launcher/test/linux-x86_64.json", {.status = 204});

  const auto answer = run();

  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->text, "null");
  EXPECT_THAT(request_paths(), ElementsAre("/launcher/test/linux-x86_64.json"));
}

TEST_F(LauncherUpdate, a_build_for_a_loopback_realm_checks_its_releases_over_plain_http) {
  state_->config.loopback_http = true;
  server_.respond(std::string(STABLE_ENDPOINT), {.body = description("0.2.26", keys_->sign("same launcher", "0.2.26"))});

  std::optional<Answer> answer;
  Reply reply([&](ReplyKind kind, std::string text) { answer = Answer{kind, std::move(text)}; });
  // Without injected settings, plain http is still reached here because loopback_http is set in
  // the config.
  check_launcher_update(*app_, *state_, reply);  // the launcher's own settings: https only

  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind, ReplyKind::Resolve);
  EXPECT_EQ(answer->text, "null");
  EXPECT_THAT(request_paths(), ElementsAre(std::string(STABLE_ENDPOINT)));
}

TEST_F(LauncherUpdate, answers_busy_at_once_while_another_command_holds_the_lock) {
  // The test holds the lock, so the command must not acquire or release it.
  auto held = state_->busy.try_acquire();

  const auto answer = run();

  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->kind, ReplyKind::Reject);
  // The rejection carries the Busy error's UI form and logs it at error level; the lock is still
  // held afterwards, by the test.
  EXPECT_EQ(answer->text, compact_json(Error(Error::Busy{}).ui()));
  EXPECT_THAT(log_.entries_for(log::target::ERROR), ElementsAre(LogEntry{"ERROR", "dunmarra_launcher::error", "Busy"}));
  EXPECT_THAT(server_.requests(), IsEmpty());
  EXPECT_TRUE(state_->busy.held());
}

TEST_F(LauncherUpdate, reports_a_check_that_fails_and_an_updater_that_cannot_be_built) {
  // A 500 answer fails the check: the reply is a rejection with the status text, a WARN line is
  // logged and the lock is released.
  server_.respond(std::string(STABLE_ENDPOINT), {.status = 500});
  const std::string status_text =
      fmt::format("HTTP status server error (500 Internal Server Error) for url ({})", server_.url(STABLE_ENDPOINT));

  const auto failed_check = run();

  ASSERT_TRUE(failed_check.has_value());
  EXPECT_EQ(failed_check->kind, ReplyKind::Reject);
  EXPECT_EQ(failed_check->text, "Could not check for a launcher update: " + status_text);
  EXPECT_THAT(commands_log(), ElementsAre(LogEntry{"WARN", "dunmarra_launcher::commands", "launcher update check failed: " + status_text}));
  EXPECT_FALSE(failed_check->busy_at_answer);

  // The product's own setting: a plain-http endpoint is refused before any request.
  log_.clear();
  // Counting requests before the call shows that the https check refuses the address without
  // contacting the server.
  const auto requests_before = server_.requests().size();
  Reply reply([&](ReplyKind kind, std::string text) {
    EXPECT_EQ(kind, ReplyKind::Reject);
    EXPECT_EQ(text, fmt::format("the address \"{}\" does not use https: insecure transport is not allowed",
                                server_.url(STABLE_ENDPOINT)));
  });
  check_launcher_update(*app_, *state_, reply);
  EXPECT_TRUE(reply.answered());
  EXPECT_THAT(commands_log(), IsEmpty());
  EXPECT_EQ(server_.requests().size(), requests_before);
  EXPECT_FALSE(state_->busy.held());
}

}  // namespace
}  // namespace dunmarra
