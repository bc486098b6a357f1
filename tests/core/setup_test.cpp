/*
 * Checks setup, which turns SetupInputs into an AppState. The inputs are a base folder, or the
 * error that stopped its lookup, and an optional log folder. The data folder is Dunmarra under the
 * base and the game folder is game inside it; without a log folder, logs inside the data folder is
 * used. Setup creates only the data folder and loads launcher.json. A test channel without its
 * marker file goes back to stable and the repaired settings are saved. One INFO start line is
 * logged, and a data folder that cannot be resolved or created ends setup with an error.
 */
#include "core/setup.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using test::LogCapture;
using test::LogEntry;
using test::read_text;
using test::TempFolder;
using test::write_text;

// Each test gets a fresh temporary base folder and captures the log entries that setup writes.
class Setup : public ::testing::Test {
 protected:
  SetupInputs inputs() { return SetupInputs{root_.path(), root_ / "app-logs"}; }
  std::filesystem::path data_dir() { return root_ / "Dunmarra"; }
  // The INFO line setup logs; an empty language appears as system, as the first-start test shows,
  // and the game folder is printed as a full path.
  std::string start_line(const std::string& channel, const std::string& language) {
    return "Dunmarra launcher 0.2.26 (win-x64), channel " + channel + ", ui language " + language + ", game dir " +
           (data_dir() / "game").string();
  }

  TempFolder root_;
  LogCapture logs_;
};

// Setup creates the data folder but not launcher.json, the game folder or the log folder, so a
// first start leaves no settings on disk.
TEST_F(Setup, first_start_uses_defaults_and_writes_nothing) {
  auto state = setup(inputs());
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->data_dir, data_dir());
  EXPECT_EQ((*state)->game_dir, data_dir() / "game");
  EXPECT_EQ((*state)->log_dir, root_ / "app-logs");
  EXPECT_EQ(current_channel(**state), "stable");
  EXPECT_EQ(current_after_start(**state), "minimize");
  EXPECT_EQ(current_language(**state), "");
  EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "launcher.json"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "game"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "app-logs"));
  EXPECT_EQ(logs_.entries(), (std::vector<LogEntry>{{"INFO", "dunmarra_launcher", start_line("stable", "system")}}));
}

TEST_F(Setup, log_folder_falls_back_to_the_data_folder) {
  auto state = setup(SetupInputs{root_.path(), std::nullopt});
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->log_dir, data_dir() / "logs");
}

// With the marker present the test channel is kept and launcher.json keeps its compact bytes, so
// setup does not rewrite a file it has nothing to change in.
TEST_F(Setup, test_channel_with_marker_stays) {
  write_text(data_dir() / "launcher.json", R"({"channel":"test","language":"tr"})");
  write_text(data_dir() / "test-channel.key", "");
  auto state = setup(inputs());
  ASSERT_TRUE(state);
  EXPECT_EQ(current_channel(**state), "test");
  EXPECT_EQ(read_text(data_dir() / "launcher.json"), R"({"channel":"test","language":"tr"})");
  EXPECT_EQ(logs_.entries(), (std::vector<LogEntry>{{"INFO", "dunmarra_launcher", start_line("test", "tr")}}));
}

// Demoting the channel makes setup save, and the save writes every value as repaired: the unknown
// after_start becomes minimize while the accepted language es stays. The WARN entry comes before
// the INFO start line.
TEST_F(Setup, test_channel_without_marker_goes_back_to_stable_and_saves_repaired_values) {
  write_text(data_dir() / "launcher.json", R"({"channel":"test","after_start":"bogus","language":"es"})");
  std::filesystem::create_directories(data_dir() / "test-channel.key");  // a folder does not count
  auto state = setup(inputs());
  ASSERT_TRUE(state);
  EXPECT_EQ(current_channel(**state), "stable");
  EXPECT_EQ(read_text(data_dir() / "launcher.json"),
            "{\n  \"channel\": \"stable\",\n  \"after_start\": \"minimize\",\n  \"language\": \"es\"\n}");
  EXPECT_EQ(logs_.entries(),
            (std::vector<LogEntry>{{"WARN", "dunmarra_launcher",
                                   "channel was test but " + (data_dir() / "test-channel.key").string() +
                                       " is not there: back to stable (settings saved: yes)"},
                                  {"INFO", "dunmarra_launcher", start_line("stable", "es")}}));
}

// The array form ["test"] reads as the test channel. A folder at launcher.json.tmp makes the
// demotion's save fail, yet setup still returns a state on stable and puts the failure text into
// the WARN entry.
TEST_F(Setup, failed_save_of_the_gate_does_not_stop_start_up) {
  write_text(data_dir() / "launcher.json", R"(["test"])");
  std::filesystem::create_directories(data_dir() / "launcher.json.tmp");
  auto state = setup(inputs());
  ASSERT_TRUE(state);
  EXPECT_EQ(current_channel(**state), "stable");
  ASSERT_EQ(logs_.entries().size(), 2u);
  EXPECT_EQ(logs_.entries()[0].message, "channel was test but " + (data_dir() / "test-channel.key").string() +
                                          " is not there: back to stable (settings saved: failed, Is a directory (os "
                                          "error 21))");
}

// Values refused without a test-channel demotion fall back for this run only: nothing triggers a
// save, so the file still holds beta and hide.
TEST_F(Setup, refused_values_run_with_defaults_and_the_file_keeps_them) {
  const std::string file = R"({"channel":"beta","after_start":"hide"})";
  write_text(data_dir() / "launcher.json", file);
  auto state = setup(inputs());
  ASSERT_TRUE(state);
  EXPECT_EQ(current_channel(**state), "stable");
  EXPECT_EQ(current_after_start(**state), "minimize");
  EXPECT_EQ(read_text(data_dir() / "launcher.json"), file);
}

// An unresolved base folder keeps its reason in the message. A plain file at the data folder's
// path makes creating the folder fail with an Io error, which setup_failure_text turns into a
// sentence naming the folder. For the other error it gives the same text as error_message.
TEST_F(Setup, unresolved_or_uncreatable_data_folder_fails) {
  auto no_folder = setup(SetupInputs{std::unexpected(std::string("HOME is not set")), std::nullopt});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(error_message(no_folder.error()), "No data folder: HOME is not set");

  write_text(root_ / "Dunmarra", "a file where the data folder belongs");
  auto blocked = setup(inputs());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is<Error::Io>());
  // The start-up stop names the folder rather than the page's advice about a running game.
  EXPECT_EQ(setup_failure_text(blocked.error()),
            "the folder " + data_dir().string() + " cannot be created or written: Not a directory (os error 20)");
  EXPECT_EQ(setup_failure_text(no_folder.error()), "No data folder: HOME is not set");
}

}  // namespace
}  // namespace dunmarra
