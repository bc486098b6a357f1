/*
 * Tests play_command. It takes the busy lock and refuses while a game runs. It then updates the
 * installation, or falls back to the installed version on a soft failure, and starts the game with
 * the chosen language. Afterwards it applies the after-start setting and, in the background,
 * reports the log of the last unclean run. The PlayTest fixture wires a fake realm server for
 * updates, a loopback website for reports, a watched fake app and window, and short time limits.
 * play() records the reply and whether the lock was still held, then waits for each started game
 * to exit. PlayOutcome crosses update outcomes with whether an installation existed.
 */
#include "play/play.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/arguments.h"
#include "platform/log.h"
#include "play_test_support.h"
#include "support/log_capture.h"
#include "support/realm_fixture.h"
#include "support/temp_folder.h"
#include "update/sync/index.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LogEntry;
using test::RealmRelease;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view OFFLINE_MESSAGE =
    "Can't reach the Dunmarra download server. Check your internet connection and try again.";

// What the page received, and whether the busy lock was still held when the reply went out.
struct Answer {
  // The defaults make a play that never replied look like a refusal under the lock.
  ReplyKind kind = ReplyKind::Reject;
  std::string text;
  bool busy_at_reply = true;
};

// Failures reach the page as the compact JSON of Error::ui(); expected texts are built the same
// way, so they compare byte for byte.
std::string error_text(const Error& error) { return compact_json(error.ui()); }

class PlayTest : public ::testing::Test {
 protected:
  // Points the page's website at the loopback server and shortens the manifest and signature time
  // limits. It reports 1 << 40 = 1,099,511,627,776 free bytes so no update runs out of space,
  // unless a test overrides it. Plain http is allowed for the loopback website, and every log
  // report gets a 204.
  PlayTest() {
    state_->config.website_base = website_.base_url();
    options_.sync.manifest.manifest_idle_timeout = 5s;
    options_.sync.manifest.signature_timeout = 5s;
    options_.sync.progress_tick = 2ms;
    options_.sync.free_space = [](const fs::path&) -> std::expected<std::uint64_t, IoError> {
      return std::uint64_t{1} << 40;
    };
    options_.report = {.timeout = 10s, .allowed_schemes = {"https", "http"}};
    // Keeps the "close" path quick; close_with_a_report_to_send raises it to 20 ms.
    options_.close_delay = 1ms;
    website_.respond("/api/client-log", {.status = 204});
  }

  // Plays, and once a game was started waits until it has exited and its watcher is done.
  Answer play(std::string args_json = "{}") {
    Answer answer;
    CommandCall call{.name = "play", .args_json = std::move(args_json),
                     .reply = Reply([&](ReplyKind kind, std::string text) {
                       answer = {kind, std::move(text), state_->busy.held()};
                     })};
    // play_command(options_) builds the handler, which then runs against the fake app and the
    // state.
    play_command(options_)(app_, *state_, call);
    // Only a resolved play started a game. games_ is the running total of started games, so
    // wait_for_exits covers this game along with all earlier ones.
    if (answer.kind == ReplyKind::Resolve) {
      EXPECT_TRUE(app_.wait_for_exits(++games_));
    }
    return answer;
  }

  void publish_game(std::string version = "1.2.0") {
    // Publishing makes the next play find an update to this version, carrying the fake game's
    // bytes as the executable.
    realm_.publish({.version = std::move(version), .files = {{std::string(GAME_EXE_NAME), std::string(test::FAKE_GAME), true}}});
  }
  // A complete earlier installation of version 1.0.0 whose index names the server host `host`.
  void install(std::string host = "login.realm.test") {
    // The entry's sha256 matches the fake game. The host ends up in Server.ini when a fallback
    // writes it.
    Index index{.version = "1.0.0", .channel = "stable", .platform = "win-x64", .server_host = std::move(host)};
    index.files[std::string(GAME_EXE_NAME)] = Entry{.sha256 = test::sha256_of(test::FAKE_GAME), .size = 1, .mtime = 1};
    ASSERT_TRUE(write_index(index, index_path(state_->data_dir)));
    test::install_fake_game(state_->game_dir);
  }
  void go_offline() {
    // Downloads go to a loopback port with nothing listening, so the update fails as Offline.
    state_->config.download_base = fmt::format("http://127.0.0.1:{}", test::unused_loopback_port());
  }
  // Settings sit behind a lock; the change runs while holding it.
  void set_settings(std::function<void(Settings&)> change) { change(*state_->settings.lock()); }
  // An installed game whose last run did not end cleanly, "close" chosen, a short close delay, and a
  // website that answers the log report only after `answer_after`.
  void close_with_a_report_to_send(std::chrono::milliseconds answer_after) {
    install();
    go_offline();
    set_settings([](Settings& s) { s.after_start = "close"; });
    // Log.lock marks the last run as unclean, so this play sends Log.txt's 13 bytes.
    test::write_text(state_->game_dir / "Log.lock", "");
    test::write_text(state_->game_dir / "Log.txt", "the last run\n");
    options_.close_delay = std::chrono::milliseconds(20);
    // The report's answer is held back by answer_after, so the upload is still open when the close
    // delay ends.
    website_.respond("/api/client-log", {.status = 204, .stall_before_head = answer_after});
  }
  std::string client_log() const { return test::read_text(state_->log_dir / "client.log"); }
  // The language the last recorded game run in client.log was started with.
  std::string game_language() const { return test::last_game_run(client_log()).at("language"); }
  std::vector<test::RecordedRequest> reports() const { return website_.requests(); }

  test::TempFolder root_;
  test::RealmFixture realm_;
  test::LoopbackServer website_;
  test::LogCapture log_;
  test::WatchedApp app_{[this] { return launched_game_running(*state_); }};
  // Starts with "keep", so the launcher closes only in tests that change the setting.
  std::unique_ptr<AppState> state_ = realm_.make_state(root_, Settings{.after_start = "keep"});
  PlayOptions options_;
  int games_ = 0;
};

// The update's outcome × whether a complete installation exists.
class PlayOutcome;
// One update outcome: arrange sets up the servers, and the expected reply or failure text is given
// for both an installed and a fresh start. The rejected flags say which of the two must fail.
struct OutcomeCase {
  std::string name;
  std::function<void(PlayOutcome&)> arrange;
  // The reply (or failure text) with an earlier installation, and without one; "" stands for the
  // full disk's failure, whose figures depend on the file system.
  std::function<std::string()> with_install;
  std::function<std::string()> without_install;
  bool rejected_with_install = false;
  bool rejected_without_install = false;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

// The parameter is (case, installed). The public wrappers let the OUTCOMES lambdas, which stand
// outside the class, reach PlayTest's protected helpers.
class PlayOutcome : public PlayTest, public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>> {
 public:
  void offline() { go_offline(); }
  void publish() { publish_game(); }
  // An empty JSON object as the manifest fails the signature check with "it is not signed".
  void unsigned_manifest() { realm_.server().respond("/stable/win-x64/manifest.json", {.body = "{}"}); }
  void trouble() { realm_.server().respond("/stable/win-x64/manifest.json", {.status = 503}); }
  // Two files to fetch and zero free bytes: the update fails with diskFull whether or not an
  // installation exists.
  void full_disk() {
    realm_.publish({.version = "1.2.0",
                    .files = {{std::string(GAME_EXE_NAME), std::string(test::FAKE_GAME), true}, {"Data/a.pak", "a"}}});
    options_.sync.free_space = [](const fs::path&) -> std::expected<std::uint64_t, IoError> { return 0; };
  }
};

// Builds the reply when installed 1.0.0 starts after a failed update: the failure's message plus a
// suffix as warning, and the whole error object as warningError. Doubled braces are literal braces
// for fmt.
std::string fallback_reply(const Error& failure) {
  return fmt::format(R"({{"version":"1.0.0","warning":"{} Starting the installed version.","warningError":{}}})",
                     error_message(failure), error_text(failure));
}

// An update gives the same reply either way. Offline, 503, 404 and an unsigned manifest start the
// installed version with a warning but reject a fresh start. A full disk rejects both.
const OutcomeCase OUTCOMES[] = {
    {"updated", [](PlayOutcome& t) { t.publish(); },
     [] { return std::string(R"({"version":"1.2.0","warning":null,"warningError":null})"); },
     [] { return std::string(R"({"version":"1.2.0","warning":null,"warningError":null})"); }},
    {"offline", [](PlayOutcome& t) { t.offline(); },
     [] {
       return std::string(R"({"version":"1.0.0","warning":"Can't reach the Dunmarra download server. Check your )"
                          R"(internet connection and try again. Starting the installed version.","warningError":)"
                          R"({"args":{},"code":"offline","message":"Can't reach the Dunmarra download server. )"
                          R"(Check your internet connection and try again."}})");
     },
     [] { return error_text(Error::Offline{}); }, false, true},
    {"server trouble", [](PlayOutcome& t) { t.trouble(); },
     [] {
       return std::string(R"({"version":"1.0.0","warning":"The download server is having trouble (error 503). Try )"
                          R"(again in a few minutes. Starting the installed version.","warningError":{"args":)"
                          R"({"status":503},"code":"http5xx","message":"The download server is having trouble )"
                          R"((error 503). Try again in a few minutes."}})");
     },
     [] { return error_text(Error::Http{.status = 503}); }, false, true},
    {"not published", [](PlayOutcome&) {}, [] { return fallback_reply(Error::Http{.status = 404}); },
     [] { return error_text(Error::Http{.status = 404}); }, false, true},
    {"unsigned manifest", [](PlayOutcome& t) { t.unsigned_manifest(); },
     [] { return fallback_reply(Error::BadSignature{"it is not signed"}); },
     [] { return error_text(Error::BadSignature{"it is not signed"}); }, false, true},
    {"full disk", [](PlayOutcome& t) { t.full_disk(); },
     [] { return std::string(); }, [] { return std::string(); }, true, true},
};

TEST_P(PlayOutcome, RepliesTheStartedVersionOrTheFailure) {
  const auto& [c, installed] = GetParam();
  if (installed) install();
  c.arrange(*this);
  // An unclean run: its log is read only once the update or its fall-back went through.
  test::write_text(state_->game_dir / "Log.lock", "");
  // With Log.lock present, the previous run counts as unclean.
  test::write_text(state_->game_dir / "Log.txt", "the last run\n");

  const Answer answer = play(R"({"language":"tr"})");

  const bool rejected = installed ? c.rejected_with_install : c.rejected_without_install;
  // Whatever the outcome, the lock is free before the reply goes out.
  EXPECT_FALSE(answer.busy_at_reply);
  // A rejected play stops before the log is read: nothing is reported or warned about, client.log
  // is never created, and no game exits.
  if (rejected) {
    EXPECT_EQ(answer.kind, ReplyKind::Reject);
    const std::string expected = installed ? c.with_install() : c.without_install();
    if (expected.empty()) {
      EXPECT_EQ(nlohmann::json::parse(answer.text).at("code"), "diskFull");
    } else {
      EXPECT_EQ(answer.text, expected);
    }
    EXPECT_THAT(log_.entries_for(log::target::ERROR), Contains(::testing::Field(&LogEntry::level, "ERROR")));
    EXPECT_THAT(log_.entries_for(log::target::LOG_REPORT), IsEmpty());
    EXPECT_THAT(reports(), IsEmpty());
    EXPECT_FALSE(fs::exists(state_->log_dir / "client.log"));
    EXPECT_THAT(app_.events(), ::testing::Not(Contains(::testing::Field(&test::EmittedEvent::name, "game-exited"))));
    return;
  }
  ASSERT_EQ(answer.kind, ReplyKind::Resolve) << answer.text;
  EXPECT_EQ(answer.text, installed ? c.with_install() : c.without_install());
  EXPECT_EQ(game_language(), "tr");
  // The report runs in the background after the reply; wait_idle lets it finish before the
  // website's requests are read.
  state_->tasks->wait_idle();
  ASSERT_EQ(reports().size(), 1u);
  const auto body = nlohmann::json::parse(reports()[0].body);
  // The report names the version actually started: 1.2.0 after an update, 1.0.0 after a fallback.
  EXPECT_EQ(body.at("gameVersion"), nlohmann::json::parse(answer.text).at("version"));
  EXPECT_EQ(body.at("channel"), "stable");
  EXPECT_EQ(body.at("lines"), "the last run\n");
}

// Six outcomes, each installed and fresh, give twelve tests. gtest names allow only letters,
// digits and underscores, so "server trouble" with installed becomes server_trouble_installed.
INSTANTIATE_TEST_SUITE_P(Outcomes, PlayOutcome, ::testing::Combine(::testing::ValuesIn(OUTCOMES), ::testing::Bool()),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param).name + (std::get<1>(info.param) ? "_installed" : "_fresh");
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

// Offline with an installation: one WARN on the commands target names the failure and the version,
// and no ERROR entry appears.
TEST_F(PlayTest, ASoftFailureWithAnInstallationWarnsAndStartsIt) {
  install();
  go_offline();

  ASSERT_EQ(play().kind, ReplyKind::Resolve);

  EXPECT_THAT(log_.entries_for(log::target::COMMANDS),
              Contains(LogEntry{"WARN", "dunmarra_launcher::commands",
                                "update failed (Offline); starting installed version 1.0.0"}));
  EXPECT_THAT(log_.entries_for(log::target::ERROR), ::testing::Not(Contains(::testing::Field(&LogEntry::level, "ERROR"))));
}

// Another holder keeps the lock, so play rejects with Busy without releasing it: the lock stays
// held, nothing is fetched, and one ERROR line reads "Busy".
TEST_F(PlayTest, BusyLeavesTheLockWithItsHolder) {
  install();
  auto held = state_->busy.try_acquire();

  const Answer answer = play();

  EXPECT_EQ(answer.kind, ReplyKind::Reject);
  EXPECT_EQ(answer.text, error_text(Error::Busy{}));
  EXPECT_TRUE(state_->busy.held());
  EXPECT_THAT(log_.entries_for(log::target::ERROR), ElementsAre(LogEntry{"ERROR", "dunmarra_launcher::error", "Busy"}));
  EXPECT_THAT(realm_.server().requests(), IsEmpty());
}

TEST_F(PlayTest, ARunningGameIsRefusedAndTheLockIsFreeAfterwards) {
  install();
  *state_->running_game->lock() = 4242;

  // With a running game recorded, play rejects with GameRunning before any request; the lock is
  // free at the reply and can be taken afterwards.
  const Answer answer = play();

  EXPECT_EQ(answer.kind, ReplyKind::Reject);
  EXPECT_EQ(answer.text, error_text(Error::GameRunning{}));
  EXPECT_FALSE(answer.busy_at_reply);
  EXPECT_TRUE(state_->busy.try_acquire().has_value());
  EXPECT_THAT(realm_.server().requests(), IsEmpty());
}

// On a fallback, Server.ini is written from the index's host only when no file exists and the host
// is non-empty, not 32 bytes long and free of line breaks. The write goes through Server.ini.tmp,
// so a folder there fails it with one WARN on the sync target.
TEST_F(PlayTest, AFallbackWritesAMissingServerIniFromAValidIndexHostOnly) {
  const fs::path server_ini = state_->game_dir / "Server.ini";
  struct Case {
    std::string name;
    std::string host;
    std::function<void()> arrange;
    std::function<void()> check;
    std::vector<LogEntry> warnings;
  };
  const Case cases[] = {
      {"missing: written", "login.realm.test", [] {},
       [&] { EXPECT_THAT(test::read_text(server_ini), ::testing::HasSubstr("IP0=login.realm.test\r\n")); }},
      {"present: left alone", "login.realm.test", [&] { test::write_text(server_ini, "the player's own"); },
       [&] { EXPECT_EQ(test::read_text(server_ini), "the player's own"); }},
      {"no host", "", [] {}, [&] { EXPECT_FALSE(fs::exists(server_ini)); }},
      {"a host of 32 bytes", std::string(32, 'a'), [] {}, [&] { EXPECT_FALSE(fs::exists(server_ini)); }},
      {"a host with a line break", "a\nIP1=b", [] {}, [&] { EXPECT_FALSE(fs::exists(server_ini)); }},
      {"the write fails", "login.realm.test", [&] { fs::create_directories(state_->game_dir / "Server.ini.tmp"); },
       [&] { EXPECT_FALSE(fs::exists(server_ini)); },
       {LogEntry{"WARN", "dunmarra_launcher::sync",
                 fmt::format("could not write Server.ini: File error on {}: Is a directory (os error 21)",
                             (state_->game_dir / "Server.ini.tmp").string())}}},
  };
  // All cases run offline, so every play is a fallback to the installed version.
  go_offline();
  for (const Case& c : cases) {
    // Each case reinstalls into an emptied game folder, so no Server.ini carries over from the
    // previous case.
    fs::remove_all(state_->game_dir);
    install(c.host);
    c.arrange();
    log_.clear();

    EXPECT_EQ(play().kind, ReplyKind::Resolve) << c.name;

    c.check();
    EXPECT_EQ(log_.entries_for(log::target::SYNC), c.warnings) << c.name;
  }
}

// The page's language wins only when it is a known one, then the saved one if known, else "en".
// Matching is case-sensitive, so "EN" is not known. In these cases tr, nl and es are known and de
// is not.
TEST(ChooseGameLanguage, ThePagesKnownLanguageElseTheSavedOneElseEnglish) {
  struct Case {
    std::optional<std::string> requested;
    std::string saved;
    std::string chosen;
  };
  const Case cases[] = {
      {"tr", "", "tr"},       {"tr", "nl", "tr"},        {"de", "nl", "nl"},       {"", "nl", "nl"},
      {"EN", "es", "es"},     {std::nullopt, "es", "es"}, {std::nullopt, "", "en"}, {"de", "", "en"},
      {"", "", "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_game_language(c.requested, c.saved), c.chosen) << c.requested.value_or("(none)") << "/" << c.saved;
  }
}

// A null language falls back to the saved "es", and so does the unknown "EN". A number is rejected
// with optional_string_argument's own error text, and the lock is free after that rejection.
TEST_F(PlayTest, TheSavedLanguageReachesTheGameWhenThePageHasNone) {
  install();
  go_offline();
  set_settings([](Settings& s) { s.language = "es"; });

  ASSERT_EQ(play(R"({"language":null})").kind, ReplyKind::Resolve);
  EXPECT_EQ(game_language(), "es");
  ASSERT_EQ(play(R"({"language":"EN"})").kind, ReplyKind::Resolve);
  EXPECT_EQ(game_language(), "es");
  EXPECT_EQ(play(R"({"language":5})").text, optional_string_argument(R"({"language":5})", "language", "play").error());
  EXPECT_FALSE(state_->busy.held());
}

// "keep" leaves the window alone; "minimize" and any unknown value minimize it; no window means no
// calls. "close" hides the window and asks the app to exit with code 0.
TEST_F(PlayTest, AfterStartKeepsMinimizesOrCloses) {
  install();
  go_offline();
  struct Case {
    std::string after_start;
    bool window;
    std::vector<std::string> window_calls;
    bool exits;
  };
  const Case cases[] = {
      {"keep", true, {}, false},
      {"minimize", true, {"minimize"}, false},
      {"something else", true, {"minimize"}, false},
      {"minimize", false, {}, false},
      {"close", true, {"hide"}, true},
  };
  for (const Case& c : cases) {
    // A fresh window per case keeps each case's calls apart.
    auto window = std::make_shared<test::FakeWindow>();
    app_.window = c.window ? window : nullptr;
    set_settings([&](Settings& s) { s.after_start = c.after_start; });
    log_.clear();

    ASSERT_EQ(play().kind, ReplyKind::Resolve) << c.after_start;

    if (c.exits) {
      ASSERT_TRUE(app_.wait_for_exit_request());
      EXPECT_EQ(app_.exit_code(), 0);
      EXPECT_THAT(log_.entries_for(log::target::COMMANDS),
                  Contains(LogEntry{"INFO", "dunmarra_launcher::commands", "closing the launcher (after_start = close)"}));
    } else {
      // Background work finishes first, so a late exit request would be seen before checking that
      // none came.
      state_->tasks->wait_idle();
      EXPECT_EQ(app_.exit_code(), std::nullopt) << c.after_start;
    }
    // The watcher's unminimize at the game's exit may still be on its way: only the after-start
    // calls are compared.
    auto calls = window->calls();
    std::erase(calls, "unminimize");
    EXPECT_EQ(calls, c.window_calls) << c.after_start;
  }
}

// "close": the window goes at the close delay even while the website is slow; the report started
// by this play still finishes in the background, and only then does the process end.
TEST_F(PlayTest, CloseHidesTheWindowAtTheDelayAndEndsOnceTheReportIsDone) {
  // A website far slower than the close delay: the upload is still waiting for its answer when
  // the window goes.
  close_with_a_report_to_send(1500ms);
  const fs::path marker = log_report_sent_path(state_->data_dir);
  std::optional<bool> reported_at_hide;
  std::optional<bool> reported_at_exit;
  // The marker is sampled at hide and at exit. It must be absent at the 20 ms hide and present at
  // exit, which shows the exit waited for the 1500 ms answer.
  app_.window->on_hide = [&] { reported_at_hide = fs::exists(marker); };
  app_.on_exit = [&] { reported_at_exit = fs::exists(marker); };

  ASSERT_EQ(play().kind, ReplyKind::Resolve);

  ASSERT_TRUE(app_.wait_for_exit_request());
  EXPECT_EQ(app_.exit_code(), 0);
  EXPECT_EQ(reported_at_hide, false);
  EXPECT_EQ(reported_at_exit, true);
  auto calls = app_.window->calls();
  std::erase(calls, "unminimize");
  EXPECT_THAT(calls, ElementsAre("hide"));
  // 13 bytes is the size of Log.txt's "the last run" with its line feed.
  EXPECT_THAT(log_.entries_for(log::target::COMMANDS),
              Contains(LogEntry{"INFO", "dunmarra_launcher::commands",
                                "log report: the last run did not end cleanly, sending the end of Log.txt (13 bytes)"}));
}

// "close", and the player brings the window back while the report still uploads (a later start
// shows it): the close is off for this run and the launcher stays, as with "keep".
TEST_F(PlayTest, CloseIsCalledOffWhenThePlayerBringsTheWindowBack) {
  // The 300 ms answer leaves time for the focus made at hide to call the close off before the
  // report finishes.
  close_with_a_report_to_send(300ms);
  // Focusing the window right at hide stands for the player bringing it back.
  app_.window->on_hide = [&] { app_.window->focus(); };

  ASSERT_EQ(play().kind, ReplyKind::Resolve);
  state_->tasks->wait_idle();

  // After the report is done, no exit was requested and the app reports it stayed, yet the report
  // still went through.
  EXPECT_EQ(app_.exit_code(), std::nullopt);
  EXPECT_TRUE(app_.stayed());
  EXPECT_TRUE(fs::exists(log_report_sent_path(state_->data_dir)));
}

// A FIFO at client.log would block the game's start for good, holding the busy lock with it.
TEST_F(PlayTest, AFifoAtClientLogFailsThePlayAndFreesTheLock) {
  install();
  go_offline();
  fs::create_directories(state_->log_dir);
  const fs::path client_log = state_->log_dir / "client.log";
  ASSERT_EQ(::mkfifo(client_log.c_str(), 0644), 0);

  const Answer answer = play();

  EXPECT_EQ(answer.kind, ReplyKind::Reject);
  // The error is InvalidInput "not a regular file" with client.log's path as context, and the lock
  // is free both at the reply and after.
  EXPECT_EQ(answer.text,
            error_text(io_error_with_context(IoError::custom(IoKind::InvalidInput, "not a regular file"), client_log)));
  EXPECT_FALSE(answer.busy_at_reply);
  EXPECT_FALSE(state_->busy.held());
}

// The first play reports and stores the digest, and the second finds the same tail accepted and
// sends nothing. The third has a new tail and an update to 1.3.0 that removes the executable. That
// play fails as incomplete, yet the report still goes and names 1.3.0.
TEST_F(PlayTest, AnAcceptedReportIsNotSentAgainAndAMissingGameStillReports) {
  publish_game();
  test::write_text(state_->game_dir / "Log.lock", "");
  test::write_text(state_->game_dir / "Log.txt", "the last run\n");
  ASSERT_EQ(play().kind, ReplyKind::Resolve);
  state_->tasks->wait_idle();
  ASSERT_EQ(reports().size(), 1u);

  ASSERT_EQ(play().kind, ReplyKind::Resolve);
  state_->tasks->wait_idle();
  EXPECT_EQ(reports().size(), 1u);

  // A new tail, and the executable gone after an update that found nothing to do: the report still goes.
  test::write_text(state_->game_dir / "Log.txt", "another run\n");
  realm_.publish({.version = "1.3.0", .files = {{"Data/a.pak", "a"}}, .removed = {std::string(GAME_EXE_NAME)}});
  const Answer answer = play();
  EXPECT_EQ(answer.text, error_text(Error::Other{"The game files are incomplete. Press Repair files."}));
  state_->tasks->wait_idle();
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(reports()[1].body).at("gameVersion"), "1.3.0");
}

// A FIFO or a link at Log.txt: each play still resolves, nothing is posted, and each leaves one
// log-report warning, two in all.
TEST_F(PlayTest, AFifoOrALinkAtTheLogsNameSendsNothingAndDoesNotHoldPlay) {
  install();
  go_offline();
  test::write_text(state_->game_dir / "Log.lock", "");
  test::write_text(root_ / "private.txt", "the player's own notes\n");
  const fs::path log = state_->game_dir / "Log.txt";
  const std::function<void()> plant[] = {
      [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); },
      [&] { fs::create_symlink(root_ / "private.txt", log); },
  };
  for (const auto& arrange : plant) {
    fs::remove(log);
    arrange();

    EXPECT_EQ(play().kind, ReplyKind::Resolve);
  }
  state_->tasks->wait_idle();
  EXPECT_THAT(reports(), IsEmpty());
  EXPECT_EQ(log_.entries_for(log::target::LOG_REPORT).size(), 2u);
}

// Through the command table, play runs as its own task, so the reply arrives later and is awaited.
// An array as the language is rejected with the text optional_string_argument gives.
TEST_F(PlayTest, TheCommandTableRunsPlayAsItsOwnTask) {
  const CommandBodies bodies = launcher_command_bodies();
  test::RecordedReply reply;

  ASSERT_TRUE(invoke_handler(app_, *state_, bodies, {.name = "play", .args_json = R"({"language":[]})",
                                                    .reply = reply.reply()}));

  ASSERT_TRUE(reply.wait());
  EXPECT_EQ(reply.text(), optional_string_argument(R"({"language":[]})", "language", "play").error());
}

}  // namespace
}  // namespace dunmarra
