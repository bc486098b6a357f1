/*
 * Tests the update_game command against a fake release server, a fake app and captured logs, all
 * built fresh for each test. Each test publishes a release or sets up state, runs the command once
 * or more through call(), then checks the reply, whether the busy lock was held when the reply
 * went out, the log and the server's requests. The checks cover a good run, a repair with nothing
 * to fetch, a failed run, a lock held by someone else, a running game and bad arguments.
 */
#include "update/sync/update_game.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/arguments.h"
#include "platform/log.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/realm_fixture.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the page received, and whether the busy lock was still held when the reply went out.
struct Answer {
  ReplyKind kind = ReplyKind::Reject;
  std::string text;
  bool busy_at_reply = true;
  int count = 0;
};

std::string ui_text(const Error& error) { return compact_json(error.ui()); }

class UpdateGame : public ::testing::Test {
 protected:
  UpdateGame() {
    // Short timeouts and a 2 ms progress tick keep runs fast, and free space is always reported as
    // 1 << 40 bytes, so the disk space check never refuses.
    options_.manifest.manifest_idle_timeout = 5s;
    options_.manifest.signature_timeout = 5s;
    options_.progress_tick = 2ms;
    options_.free_space = [](const std::filesystem::path&) -> std::expected<std::uint64_t, IoError> {
      return std::uint64_t{1} << 40;
    };
  }

  Answer call(std::string args_json) {
    Answer answer;
    CommandCall call{.name = "update_game", .args_json = std::move(args_json),
                     .reply = Reply([&](ReplyKind kind, std::string text) {
                       // The count goes up on each reply, so a count of 1 shows the command
                       // replied exactly once, and busy.held() is read at the moment of the reply.
                       answer = {kind, std::move(text), state_->busy.held(), answer.count + 1};
                     })};
    update_game_command(options_)(app_, *state_, call);
    return answer;
  }

  std::vector<test::LogEntry> error_log() const { return log_.entries_for(log::target::ERROR); }

  test::TempFolder root_;
  test::RealmFixture realm_;
  // Members are built in the order they are declared, so root_ and realm_ already exist when
  // make_state uses them here.
  std::unique_ptr<AppState> state_ = realm_.make_state(root_);
  test::FakeApp app_;
  test::LogCapture log_;
  SyncOptions options_;
};

TEST_F(UpdateGame, AnswersTheResultAfterReleasingTheLock) {
  realm_.publish({.version = "1.2.0", .files = {{"game.exe", "MZ"}, {"Data/a.pak", "a\"quoted\""}}});

  const Answer answer = call(R"({"repair":false,"ignored":1})");

  EXPECT_EQ(answer.count, 1);
  EXPECT_EQ(answer.kind, ReplyKind::Resolve);
  // Both published files were new, so downloaded is 2, and the quote inside a.pak's content did
  // not break the transfer.
  EXPECT_EQ(answer.text, R"({"version":"1.2.0","serverName":"Dunmarra","downloaded":2,"removed":0})");
  EXPECT_FALSE(answer.busy_at_reply);
  EXPECT_THAT(error_log(), IsEmpty());
  EXPECT_FALSE(app_.events().empty());
}

TEST_F(UpdateGame, RepairOfAnIntactInstallationDownloadsNothing) {
  realm_.publish({.version = "1.2.0", .files = {{"game.exe", "MZ"}}});
  ASSERT_EQ(call(R"({"repair":false})").kind, ReplyKind::Resolve);

  // The first call installed game.exe, so the repair finds nothing to fetch and reports 0.
  const Answer answer = call(R"({"repair":true})");

  EXPECT_EQ(answer.text, R"({"version":"1.2.0","serverName":"Dunmarra","downloaded":0,"removed":0})");
  EXPECT_THAT(log_.entries_for(log::target::SYNC),
              ::testing::Contains(test::LogEntry{"INFO", "dunmarra_launcher::sync",
                                                 "manifest stable/win-x64 version 1.2.0 (1 files), repair=true"}));
}

TEST_F(UpdateGame, AFailedRunIsReportedAndFreesTheLock) {
  // Nothing published: the manifest request answers 404.
  const Answer answer = call(R"({"repair":false})");

  ASSERT_EQ(answer.kind, ReplyKind::Reject);
  const auto reply = nlohmann::json::parse(answer.text);
  EXPECT_EQ(reply.at("code"), "http404");
  EXPECT_FALSE(answer.busy_at_reply);
  // The 404 is logged at ERROR exactly once.
  EXPECT_EQ(std::ranges::count(error_log(), std::string("ERROR"), &test::LogEntry::level), 1);
  // Acquiring the lock works afterwards, which shows the failed run let it go.
  EXPECT_TRUE(state_->busy.try_acquire().has_value());
}

TEST_F(UpdateGame, BusyWhileAnotherCommandHoldsTheLock) {
  auto held = state_->busy.try_acquire();
  ASSERT_TRUE(held);

  const Answer answer = call(R"({"repair":false})");

  EXPECT_EQ(answer.kind, ReplyKind::Reject);
  EXPECT_EQ(answer.text, ui_text(Error::Busy{}));
  EXPECT_TRUE(state_->busy.held());  // still the other holder's
  EXPECT_THAT(error_log(), ElementsAre(test::LogEntry{"ERROR", "dunmarra_launcher::error", "Busy"}));
  // The busy check happens before any network request.
  EXPECT_THAT(realm_.server().requests(), IsEmpty());
}

TEST_F(UpdateGame, RefusesWhileTheGameRunsAndKeepsRefusing) {
  *state_->running_game->lock() = 4242;

  // Game process 4242 is marked as running, and a second round shows the refusal does not clear
  // that mark.
  for (int round = 0; round < 2; ++round) {
    const Answer answer = call(R"({"repair":true})");

    EXPECT_EQ(answer.kind, ReplyKind::Reject);
    EXPECT_EQ(answer.text, ui_text(Error::GameRunning{}));
    EXPECT_FALSE(answer.busy_at_reply);
  }
  EXPECT_THAT(realm_.server().requests(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(state_->game_dir));
}

TEST_F(UpdateGame, ArgumentErrorsStopTheCommandBeforeItsBody) {
  for (const std::string args : {"{}", R"({"repair":"yes"})", R"({"repair":null})", "[]"}) {
    const Answer answer = call(args);

    EXPECT_EQ(answer.kind, ReplyKind::Reject) << args;
    // The expected text comes from bool_argument on the same input, so it matches the parser's own
    // message.
    EXPECT_EQ(answer.text, bool_argument(args, "repair", "update_game").error()) << args;
  }
  EXPECT_FALSE(state_->busy.held());
  // Unlike a Busy refusal, a bad argument leaves no log entry at all.
  EXPECT_THAT(log_.entries(), IsEmpty());
  EXPECT_THAT(realm_.server().requests(), IsEmpty());
}

}  // namespace
}  // namespace dunmarra
