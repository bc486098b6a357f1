/*
 * Tests the core command bodies as the dispatcher runs them. The fixture builds an AppState in a
 * temporary folder and core bodies whose opener records each URI and fails on demand. call() sends
 * one command through invoke_handler and waits for the recorded reply. The tests cover exact name
 * matching, argument parsing errors, the setters' saving and logging, get_info's fields, the locks
 * on the settings, link checks and folder opening. Each test runs on a fresh fixture, so files and
 * log entries do not carry over.
 */
#include <future>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/arguments.h"
#include "core/dispatch.h"
#include "core/error.h"
#include "core/local_commands.h"
#include "core/settings.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "update/sync/index.h"

namespace dunmarra {
namespace {

using test::FakeApp;
using test::LogCapture;
using test::RecordedReply;
using test::TempFolder;

// Runs the core's bodies with an opener that records what it was given and answers `opener_result`.
class Commands : public ::testing::Test {
 protected:
  // state_ is built from root_ in the initializer list, which is why root_ is declared before it.
  Commands() : state_(test::make_state(root_)) {
    // An empty opener_failure_ means the open succeeds. Any other text is returned as the opener's
    // error.
    bodies_ = core_command_bodies([this](std::string_view uri) -> std::expected<void, std::string> {
      opened_.emplace_back(uri);
      if (opener_failure_.empty()) return {};
      return std::unexpected(opener_failure_);
    });
  }

  // Calls a command and waits for its answer; nullopt when the core did not take the call.
  std::optional<std::pair<ReplyKind, std::string>> call(std::string name, std::string args = "{}") {
    RecordedReply recorded;
    // When invoke_handler does not take the call, the reply must stay unanswered and the helper
    // gives nullopt.
    bool taken = invoke_handler(app_, *state_, bodies_, CommandCall{std::move(name), std::move(args), recorded.reply()});
    if (!taken) {
      EXPECT_FALSE(recorded.answered());
      return std::nullopt;
    }
    EXPECT_TRUE(recorded.wait());
    return std::make_pair(recorded.kind(), recorded.text());
  }

  // Builds the expected get_info text with its exact key order and paths. `installed` is inserted
  // as raw JSON, so a version has to be passed quoted, as in "\"1.2.0\"".
  std::string info_text(const std::string& channel, const std::string& after_start, const std::string& language,
                        const std::string& installed = "null") {
    return R"({"launcherVersion":"0.2.26","channel":")" + channel + R"(","afterStart":")" + after_start +
           R"(","language":")" + language + R"(","platform":"win-x64","gameDir":")" + (state_->game_dir).string() +
           R"(","logDir":")" + state_->log_dir.string() + R"(","installedVersion":)" + installed +
           R"(,"gameRunning":false})";
  }

  TempFolder root_;
  std::unique_ptr<AppState> state_;
  FakeApp app_;
  CommandBodies bodies_;
  std::vector<std::string> opened_;
  std::string opener_failure_;
  // Captures the log entries written during the test, which several tests compare exactly.
  LogCapture logs_;
};

using Answer = std::optional<std::pair<ReplyKind, std::string>>;
Answer resolved(std::string text) { return std::make_pair(ReplyKind::Resolve, std::move(text)); }
Answer rejected(std::string text) { return std::make_pair(ReplyKind::Reject, std::move(text)); }

// Case, a trailing space, a hyphen, a missing or extra letter, and the empty name are all not
// found.
TEST_F(Commands, names_match_exactly) {
  for (auto name : {"Get_info", "get_info ", "get-info", "getinfo", "", "get_infos", "GET_INFO"}) {
    EXPECT_EQ(call(name), std::nullopt) << name;
  }
  // All 19 names must map to a command id and back to the same text.
  const char* all[] = {"check_launcher_update", "check_servers", "check_updates", "get_changelog",
                       "get_game_settings",     "get_info",      "get_news",      "get_promo",
                       "get_store_items",       "open_game_folder", "open_logs",  "open_url",
                       "play",                  "save_game_settings", "server_status", "set_after_start",
                       "set_channel",           "set_language",  "update_game"};
  for (auto name : all) {
    ASSERT_TRUE(match_command(name)) << name;
    EXPECT_EQ(command_name(*match_command(name)), name);
  }
}

TEST_F(Commands, bodies_not_in_this_build_still_answer) {
  // A command with no body still gets a rejection instead of going unanswered.
  EXPECT_EQ(call("update_game", R"({"repair":false})"), rejected("update_game is not available in this build"));
  EXPECT_EQ(call("get_game_settings"), rejected("get_game_settings is not available in this build"));
}

TEST_F(Commands, a_body_that_throws_is_answered_on_either_thread) {
  auto throwing = [](AppHandle&, AppState&, CommandCall&) { throw std::runtime_error("boom"); };
  // One throwing body is placed on each dispatch path. Both must answer with the "other" error
  // built from "<name> failed: boom".
  bodies_[CommandId::GetGameSettings] = throwing;  // synchronous
  bodies_[CommandId::GetNews] = throwing;          // asynchronous
  for (std::string name : {"get_game_settings", "get_news"}) {
    EXPECT_EQ(call(name), rejected(R"({"args":{},"code":"other","message":")" + name + R"( failed: boom"})")) << name;
  }
}

TEST(Reply, copies_share_one_answer) {
  std::vector<std::string> heard;
  Reply reply([&](ReplyKind, std::string text) { heard.push_back(std::move(text)); });
  // The copy shares the answered state, so the later resolve_json on the original is ignored and
  // only "first" is heard.
  Reply copy = reply;
  copy.reject("first");
  EXPECT_TRUE(reply.answered());
  reply.resolve_json("null");
  EXPECT_EQ(heard, std::vector<std::string>{"first"});
}

TEST_F(Commands, asynchronous_commands_read_their_arguments_in_their_task) {
  bodies_[CommandId::UpdateGame] = [](AppHandle&, AppState&, CommandCall& call) {
    auto repair = bool_argument(call.args_json, "repair", call.name);
    if (!repair) {
      call.reply.reject(repair.error());
      return;
    }
    call.reply.resolve(*repair);
  };
  // Keys other than "repair" are ignored.
  EXPECT_EQ(call("update_game", R"({"repair":true,"other":1})"), resolved("true"));
  // Type errors report the position of the value in the argument text.
  EXPECT_EQ(call("update_game", R"({"repair":"yes"})"),
            rejected(R"(invalid args `repair` for command `update_game`: invalid type: string "yes", expected a boolean at line 1 column 5)"));
  EXPECT_EQ(call("update_game", "{}"),
            rejected("invalid args `repair` for command `update_game`: missing field `repair`"));
}

TEST(OptionalStringArgument, absent_or_null_is_none_and_anything_but_a_string_is_refused) {
  using Result = std::expected<std::optional<std::string>, std::string>;
  // A missing key and a null value both give no language. A number is refused with its type named.
  const std::pair<const char*, Result> cases[] = {
      {"{}", std::optional<std::string>()},
      {R"({"language":null})", std::optional<std::string>()},
      {R"({"language":"tr","other":1})", std::optional<std::string>("tr")},
      {R"({"language":5})",
       std::unexpected(std::string(
           "invalid args `language` for command `play`: invalid type: integer `5`, expected a string at line 1 column 1"))},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(optional_string_argument(args, "language", "play"), expected) << args;
}

TEST_F(Commands, argument_rules_of_the_setters) {
  EXPECT_EQ(call("set_channel", R"({"channel":5})"),
            rejected("invalid args `channel` for command `set_channel`: invalid type: integer `5`, expected a string at line 1 column 1"));
  EXPECT_EQ(call("set_channel", "{}"), rejected("invalid args `channel` for command `set_channel`: missing field `channel`"));
  EXPECT_EQ(call("set_language", R"({"value":null})"),
            rejected("invalid args `value` for command `set_language`: invalid type: null, expected a string at line 1 column 4"));
  // A refused argument leaves the channel at its default, writes no settings file and logs
  // nothing.
  EXPECT_EQ(current_channel(*state_), "stable");
  EXPECT_FALSE(std::filesystem::exists(state_->data_dir / "launcher.json"));
  EXPECT_TRUE(logs_.entries().empty());
}

TEST_F(Commands, get_info_before_any_installation) {
  EXPECT_EQ(call("get_info"), resolved(info_text("stable", "minimize", "")));
  // An index with one file entry is enough for get_info to report its version.
  Index index{"1.2.0", "stable", "win-x64", "h", {{"a.dat", {std::string(64, 'a'), 1, 1}}}};
  ASSERT_TRUE(write_index(index, index_path(state_->data_dir)));
  EXPECT_EQ(call("get_info"), resolved(info_text("stable", "minimize", "", "\"1.2.0\"")));
  // get_info reads gameRunning from running_game, so storing an id there flips it to true.
  state_->running_game->lock()->emplace(4242u);
  auto info = nlohmann::json::parse(call("get_info")->second);
  EXPECT_EQ(info["gameRunning"], true);
}

TEST_F(Commands, refused_values_answer_plain_sentences_and_change_nothing) {
  // Values are matched exactly: "Stable" is refused even though "stable" is accepted.
  EXPECT_EQ(call("set_channel", R"({"channel":"Stable"})"), rejected("Unknown channel Stable"));
  EXPECT_EQ(call("set_language", R"({"value":"de"})"), rejected("Unknown language de"));
  EXPECT_EQ(call("set_after_start", R"({"value":"hide"})"), rejected("Unknown option hide"));
  EXPECT_FALSE(std::filesystem::exists(state_->data_dir / "launcher.json"));
  EXPECT_TRUE(logs_.entries().empty());
}

TEST_F(Commands, test_channel_without_marker_is_refused_without_failing) {
  // Without the marker file the call still resolves, with the channel left at stable, and it only
  // logs a warning.
  EXPECT_EQ(call("set_channel", R"({"channel":"test"})"), resolved(info_text("stable", "minimize", "")));
  EXPECT_FALSE(std::filesystem::exists(state_->data_dir / "launcher.json"));
  EXPECT_EQ(logs_.entries(), (std::vector<test::LogEntry>{
                               {"WARN", "dunmarra_launcher::commands",
                                "test channel refused: " + (state_->data_dir / "test-channel.key").string() +
                                    " is not there, the channel stays stable"}}));
}

TEST_F(Commands, setters_store_save_and_log) {
  // Creating the marker is what lets the test channel be set.
  test::write_text(state_->data_dir / "test-channel.key", "");
  EXPECT_EQ(call("set_channel", R"({"channel":"test"})"), resolved(info_text("test", "minimize", "")));
  EXPECT_EQ(call("set_channel", R"({"channel":"stable"})"), resolved(info_text("stable", "minimize", "")));
  // Setting the channel it already has still saves and logs.
  EXPECT_EQ(call("set_channel", R"({"channel":"stable"})"), resolved(info_text("stable", "minimize", "")));
  // An empty language is accepted and logged.
  EXPECT_EQ(call("set_language", R"({"value":""})"), resolved(info_text("stable", "minimize", "")));
  EXPECT_EQ(call("set_after_start", R"({"value":"keep"})"), resolved(info_text("stable", "keep", "")));
  EXPECT_EQ(call("set_language", R"({"value":"nl"})"), resolved(info_text("stable", "keep", "nl")));
  EXPECT_EQ(load_settings(state_->data_dir / "launcher.json"), (Settings{"stable", "keep", "nl"}));
  // Six calls produce five lines, because set_after_start writes no log line.
  EXPECT_EQ(logs_.entries(), (std::vector<test::LogEntry>{
                               {"INFO", "dunmarra_launcher::commands", "channel set to test"},
                               {"INFO", "dunmarra_launcher::commands", "channel set to stable"},
                               {"INFO", "dunmarra_launcher::commands", "channel set to stable"},
                               {"INFO", "dunmarra_launcher::commands", "ui language set to "},
                               {"INFO", "dunmarra_launcher::commands", "ui language set to nl"}}));
}

TEST_F(Commands, failed_save_rejects_with_the_io_error_and_keeps_the_value_in_memory) {
  // A directory at the temporary file's path makes the save fail with OS error 21.
  std::filesystem::create_directories(state_->data_dir / "launcher.json.tmp");
  auto path = (state_->data_dir / "launcher.json").string();
  std::string expected = R"j({"args":{"err":"Is a directory (os error 21)","path":")j" + path +
                         R"j("},"code":"io","message":"File error on )j" + path + R"j(: Is a directory (os error 21)"})j";
  EXPECT_EQ(call("set_after_start", R"({"value":"close"})"), rejected(expected));
  // The refused save still leaves "close" in memory, as get_info shows.
  EXPECT_EQ(call("get_info"), resolved(info_text("stable", "close", "")));
  ASSERT_EQ(logs_.entries().size(), 1u);
  EXPECT_EQ(logs_.entries()[0].level, "ERROR");
  EXPECT_EQ(logs_.entries()[0].target, "dunmarra_launcher::error");
  EXPECT_EQ(logs_.entries()[0].message,
            R"(Io { err: Os { code: 21, kind: IsADirectory, message: "Is a directory" }, path: ")" + path + R"(" })");
}

TEST_F(Commands, setters_answer_after_releasing_the_settings_lock) {
  // Whoever hears the answer may read the settings at once, from any thread. The readers outlive
  // the call, so a lock still held only delays them.
  std::vector<std::future<std::string>> readers;
  std::vector<bool> free_when_answered;
  // The probe starts a reader on another thread and waits up to 5 seconds for it. A settings lock
  // still held during the answer would keep the reader from finishing in time.
  auto probe = [&](ReplyKind, std::string) {
    readers.push_back(std::async(std::launch::async, [this] { return current_language(*state_); }));
    free_when_answered.push_back(readers.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
  };
  Reply saved(probe);
  set_language(*state_, "tr", saved);
  // The second call is made to fail its save, so the answer on the failure path is checked too.
  std::filesystem::create_directories(state_->data_dir / "launcher.json.tmp");
  Reply failed(probe);
  set_language(*state_, "es", failed);
  EXPECT_EQ(free_when_answered, (std::vector<bool>{true, true}));
}

TEST_F(Commands, broken_settings_lock_refuses_changes) {
  // The guard is unwound by an exception, which leaves the settings lock broken for the calls that
  // follow.
  try {
    auto guard = state_->settings.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("set_language", R"({"value":"tr"})"), rejected("Settings are unavailable"));
  // The readers fall back to the defaults.
  EXPECT_EQ(call("get_info"), resolved(info_text("stable", "minimize", "")));
}

TEST_F(Commands, open_url_checks_the_link_before_the_opener) {
  for (auto refused : {"HTTPS://example.org", "Http://x", "https:/x", "http:/", "ftp://x", "", " https://x",
                       "https://x ", "https://a b", "https://x\ty", "https://x\n", "https://x\x7F",
                       "https://x\xC2\x85", "https://x\xC2\xA0", "https://x\xE3\x80\x80"}) {
    // The replace handler keeps the dump from throwing on bytes that are not valid UTF-8.
    EXPECT_EQ(call("open_url", nlohmann::json{{"url", refused}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
              rejected("Not a web link"))
        << refused;
  }
  // Refused links never reach the opener.
  EXPECT_TRUE(opened_.empty());
  // A bare scheme is accepted, and so are shell characters and zero-width characters. Each is
  // passed to the opener unchanged.
  const std::vector<std::string> accepted = {"http://", "https://", "https://x.test/a;$(id)`b`",
                                             "https://x\u200B\uFEFF.test/\u00E7ar\u015F\u0131"};
  for (const auto& url : accepted) EXPECT_EQ(call("open_url", nlohmann::json{{"url", url}}.dump()), resolved("null"));
  EXPECT_EQ(opened_, accepted);
  opener_failure_ = "no browser";
  // The opener's own text follows the fixed sentence.
  EXPECT_EQ(call("open_url", R"({"url":"https://x.test"})"), rejected("Could not open the link: no browser"));
}

TEST_F(Commands, open_folders_create_then_open) {
  EXPECT_EQ(call("open_logs"), resolved("null"));
  EXPECT_TRUE(std::filesystem::is_directory(state_->log_dir));
  EXPECT_EQ(call("open_game_folder"), resolved("null"));
  EXPECT_TRUE(std::filesystem::is_directory(state_->game_dir));
  EXPECT_EQ(opened_, (std::vector<std::string>{"file://" + state_->log_dir.string(), "file://" + state_->game_dir.string()}));
  opener_failure_ = "no file manager";
  EXPECT_EQ(call("open_logs"), rejected("Could not open " + state_->log_dir.string() + ": no file manager"));
}

TEST_F(Commands, open_folder_that_cannot_be_created_is_an_io_error) {
  std::filesystem::remove_all(state_->game_dir);
  // A plain file where the game folder should be stops the folder from being created. The answer
  // is an io error, and the opener is never called.
  test::write_text(state_->game_dir, "a file in the way");
  auto answer = call("open_game_folder");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, ReplyKind::Reject);
  EXPECT_EQ(nlohmann::json::parse(answer->second)["code"], "io");
  EXPECT_TRUE(opened_.empty());
}

}  // namespace
}  // namespace dunmarra
