/*
 * Tests for starting the game from the launcher, using a fake game installed in a temporary
 * folder. A test starts it with start_game_process, then hands the result to record_and_watch,
 * which puts its id in the shared RunningGame record and watches for its exit on another thread.
 * The fake game writes a record of what it was given to client.log; test::last_game_run reads that
 * record back as keys and values. The exit code comes from an exit-with file in the game folder,
 * and the launcher's log lines are checked through test::LogCapture.
 */
#include "play/game_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "play/game_watch.h"
#include "platform/log.h"
#include "play_test_support.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;

// Each test gets its own temporary root. The log folder sits two levels deep and is not created
// here, so a run must create it.
class GameProcessTest : public ::testing::Test {
 protected:
  GameProcessTest() {
    fs::create_directories(game_dir_);
    test::install_fake_game(game_dir_);
  }

  // Starts the game, watches it like play does and waits for its exit.
  std::expected<GameProcess, Error> run_game(std::string_view language = "tr") {
    // runs_ counts every run in this test and app_ keeps every exit it has seen, so the wait takes
    // the running total. The second call waits for 2, not for 1.
    auto game = start_game_process(game_dir_, log_dir_, language);
    if (game) {
      record_and_watch(*game, running_game_, app_);
      EXPECT_TRUE(app_.wait_for_exits(++runs_));
    }
    return game;
  }
  std::string client_log() const { return test::read_text(log_dir_ / "client.log"); }

  test::TempFolder root_;
  fs::path game_dir_ = root_ / "game";
  fs::path log_dir_ = root_ / "deep" / "logs";
  std::shared_ptr<RunningGame> running_game_ = std::make_shared<RunningGame>();
  // The predicate tells app_ whether the shared record still holds a game.
  test::WatchedApp app_{[this] { return running_game_->lock()->has_value(); }};
  test::LogCapture log_;
  int runs_ = 0;
};

TEST_F(GameProcessTest, TheGameGetsItsFolderLanguageAndOnlyTheStandardDescriptors) {
  // A descriptor the launcher's libraries might leave inheritable must not reach the game.
  const int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);
  const std::string exe = (game_dir_ / GAME_EXE_NAME).string();

  ASSERT_TRUE(run_game("nl"));
  ::close(leaked);

  const auto record = test::last_game_run(client_log());
  EXPECT_EQ(record.at("language"), "nl");
  EXPECT_EQ(record.at("folder"), fs::canonical(game_dir_).string());
  EXPECT_EQ(record.at("arguments"), "0");
  EXPECT_EQ(record.at("stdin"), "eof");
  const std::string client_log_path = fs::canonical(log_dir_ / "client.log").string();
  // The range from "fd" up to "fd~" picks out only the keys that start with "fd", because '~'
  // sorts after a space and after the digits. For example, "folder" falls outside it, while "fd 0"
  // to "fd 2" fall inside. A leaked "fd 3" would break ElementsAre.
  EXPECT_THAT((std::map<std::string, std::string>{record.lower_bound("fd"), record.upper_bound("fd~")}),
              ElementsAre(Pair("fd 0", "/dev/null"), Pair("fd 1", client_log_path), Pair("fd 2", client_log_path)));
  EXPECT_THAT(log_.entries_for(log::target::LAUNCH),
              ElementsAre(test::LogEntry{"INFO", "dunmarra_launcher::launch",
                                         "starting " + exe + " in " + game_dir_.string() + " (language nl)"}));
}

// DMR_LANGUAGES shares the prefix, so only an exact DMR_LANGUAGE= entry may be dropped. The new
// one goes last, and the others keep their order.
TEST(GameEnvironment, AnInheritedLanguageIsReplacedAndTheRestKept) {
  char home[] = "HOME=/home/player";
  char inherited[] = "DMR_LANGUAGE=es";
  char lookalike[] = "DMR_LANGUAGES=x";
  char* environment[] = {home, inherited, lookalike, nullptr};

  EXPECT_THAT(game_environment(environment, "tr"),
              ElementsAre("HOME=/home/player", "DMR_LANGUAGES=x", "DMR_LANGUAGE=tr"));
}

TEST_F(GameProcessTest, ClientLogIsAppendedToUpToTheLimitAndEmptiedAboveIt) {
  struct Case {
    std::uint64_t size;
    bool kept;
  };
  // At exactly the limit the file is appended to and grows past c.size. One byte over, it is
  // emptied, so the first line is lost and the new text is no longer than c.size.
  for (const Case& c : {Case{CLIENT_LOG_LIMIT, true}, Case{CLIENT_LOG_LIMIT + 1, false}}) {
    fs::create_directories(log_dir_);
    {
      // A sparse file of that size, starting with a line the game must not have wiped out.
      test::write_text(log_dir_ / "client.log", "earlier run\n");
      // Growing the 12-byte file leaves zeros after the line, and reading it reads all c.size
      // bytes.
      fs::resize_file(log_dir_ / "client.log", c.size);
    }
    ASSERT_TRUE(run_game());

    const std::string text = client_log();
    EXPECT_EQ(text.starts_with("earlier run\n"), c.kept) << c.size;
    EXPECT_EQ(text.size() > c.size, c.kept) << c.size;
    EXPECT_EQ(test::last_game_run(text).at("run"), "end") << c.size;
  }
}

TEST_F(GameProcessTest, AMissingLogFolderAndClientLogAreCreated) {
  ASSERT_TRUE(run_game());
  // A newly made client.log begins with the game's first line, with nothing written before it.
  EXPECT_TRUE(client_log().starts_with("run=begin\n"));
  struct stat info {};
  ASSERT_EQ(::stat((log_dir_ / "client.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Only a regular file named client.log takes the game's output. A FIFO there fails at once, with or
// without a reader (a blocking open would hold play and its busy lock until someone reads), and a
// link there is not followed to the file it names.
TEST_F(GameProcessTest, ClientLogMustBeARegularFileOfThatVeryName) {
  const fs::path client_log = log_dir_ / "client.log";
  const fs::path elsewhere = root_ / "notes.txt";
  // The expected failures are built the way the launcher reports them and compared as compact
  // JSON. A FIFO is refused as not regular, while both links give ELOOP.
  const std::string not_regular =
      compact_json(io_error_with_context(IoError::custom(IoKind::InvalidInput, "not a regular file"), client_log).ui());
  const std::string link_refused = compact_json(io_error_with_context(IoError::from_errno(ELOOP), client_log).ui());
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string failure;
  };
  // reader lives outside the cases so a plant can open it and the loop can close it. std::exchange
  // resets it so no later case closes it twice.
  int reader = -1;
  const Case cases[] = {
      {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(client_log.c_str(), 0644), 0); }, not_regular},
      {"a FIFO with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(client_log.c_str(), 0644), 0);
         // O_NONBLOCK lets the read end open without a writer. With a reader present, opening for
         // writing would not block, yet the FIFO must still be refused.
         reader = ::open(client_log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       },
       not_regular},
      {"a link to another file", [&] { fs::create_symlink(elsewhere, client_log); }, link_refused},
      {"a link to nowhere", [&] { fs::create_symlink(root_ / "nowhere", client_log); }, link_refused},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty log folder and fresh notes, so what the previous case planted
    // is gone.
    fs::remove_all(log_dir_);
    fs::create_directories(log_dir_);
    test::write_text(elsewhere, "the player's notes\n");
    c.plant();

    auto game = start_game_process(game_dir_, log_dir_, "en");

    ASSERT_FALSE(game) << c.name;
    EXPECT_EQ(compact_json(game.error().ui()), c.failure) << c.name;
    EXPECT_EQ(test::read_text(elsewhere), "the player's notes\n") << c.name;
    // A link to nowhere must not be followed to create its target.
    EXPECT_FALSE(fs::exists(root_ / "nowhere")) << c.name;
    if (reader >= 0) ::close(std::exchange(reader, -1));
  }
}

// A regular file at client.log that is not the launcher's own (another name elsewhere, another
// owner) is replaced by a new private file: the game's output, and the emptying above the limit,
// never reach the file it shares its content with.
TEST_F(GameProcessTest, AClientLogWithAnotherNameOrOwnerIsReplacedNotAppendedTo) {
  const fs::path client_log = log_dir_ / "client.log";
  const fs::path elsewhere = root_ / "notes.txt";
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a hard link to another file", [&] { fs::create_hard_link(elsewhere, client_log); }},
      {"a hard link to a file over the limit",
       [&] {
         // If the launcher emptied this file through the link, the notes would be lost.
         fs::resize_file(elsewhere, CLIENT_LOG_LIMIT + 1);
         fs::create_hard_link(elsewhere, client_log);
       }},
      {"a file of another owner",
       [&] {
         test::write_text(client_log, "someone's\n");
         ASSERT_EQ(::chmod(client_log.c_str(), 0666), 0);
         ASSERT_EQ(::chown(client_log.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only root can give a file away.
    if (c.name == "a file of another owner" && ::geteuid() != 0) continue;
    fs::remove_all(log_dir_);
    fs::create_directories(log_dir_);
    test::write_text(elsewhere, "the player's notes\n");
    c.plant();
    // The content is read after the plant because one case resizes the notes.
    const std::string before = test::read_text(elsewhere);

    ASSERT_TRUE(run_game());

    EXPECT_TRUE(test::read_text(client_log).starts_with("run=begin\n"));
    struct stat info {};
    ASSERT_EQ(::lstat(client_log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // A link count of 1 shows the name now leads to a new file, not to the shared one.
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(test::read_text(elsewhere), before);
  }
}

TEST_F(GameProcessTest, TheExitCodeOrItsAbsenceReachesThePageAfterTheRecordIsCleared) {
  struct Case {
    std::string ending;
    std::string payload;
    std::string line;
  };
  // A game ended by "kill" has no exit code, so the page gets null and the log says None.
  const Case cases[] = {{"3", "3", "game exited, code Some(3)"},
                        {"0", "0", "game exited, code Some(0)"},
                        {"kill", "null", "game exited, code None"}};
  for (const Case& c : cases) {
    test::write_text(game_dir_ / "exit-with", c.ending);
    // Clearing the capture keeps each case's ElementsAre check to its own run.
    log_.clear();
    auto game = start_game_process(game_dir_, log_dir_, "en");
    ASSERT_TRUE(game);
    *running_game_->lock() = static_cast<std::uint32_t>(game->id);

    // The watcher's body, run here so that everything it does is done when it returns.
    watch_game_exit(*game, running_game_, app_);

    EXPECT_EQ(app_.events().back(), (test::EmittedEvent{"game-exited", c.payload})) << c.ending;
    EXPECT_THAT(log_.entries_for(log::target::COMMANDS),
                ElementsAre(test::LogEntry{"INFO", "dunmarra_launcher::commands", c.line}))
        << c.ending;
  }
  // The record was already empty whenever an exit reached app_, and the last watch leaves it
  // empty.
  EXPECT_FALSE(app_.recorded_at_exit());
  EXPECT_FALSE(running_game_->lock()->has_value());
  // Each exit brought the window back.
  EXPECT_THAT(app_.window->calls(), ElementsAre("unminimize", "unminimize", "unminimize"));
}

TEST_F(GameProcessTest, TheWatcherRunsOnItsOwnThreadAndAGoneWindowIsLeftAlone) {
  // With no window, the watcher may only log. Nothing is brought back.
  app_.window = nullptr;
  log_.clear();

  auto game = run_game();

  ASSERT_TRUE(game);
  EXPECT_FALSE(app_.recorded_at_exit());
  // The start and exit lines come in this order, logged by the code that record_and_watch runs.
  EXPECT_THAT(log_.entries_for(log::target::COMMANDS),
              ElementsAre(test::LogEntry{"INFO", "dunmarra_launcher::commands",
                                         "game started, pid " + std::to_string(game->id)},
                          test::LogEntry{"INFO", "dunmarra_launcher::commands", "game exited, code Some(0)"}));
}

TEST_F(GameProcessTest, AGameThatOutlivesTheLauncherWindowReachesNothingOfIt) {
  // The game waits on this FIFO for its exit code, so it ends only when the test says.
  ASSERT_EQ(::mkfifo((game_dir_ / "exit-with").c_str(), 0644), 0);
  auto game = start_game_process(game_dir_, log_dir_, "en");
  ASSERT_TRUE(game);
  // The watcher is given this app, which is destroyed while the game still runs. The watcher must
  // still end without touching it.
  auto shell = std::make_unique<test::FakeApp>();
  record_and_watch(*game, running_game_, *shell);

  // The launcher shuts down while the game still runs; then the game exits.
  shell.reset();
  // Opening a FIFO for writing blocks until the game opens it to read, so the game ends only after
  // this line.
  std::ofstream(game_dir_ / "exit-with") << "0";

  // The watcher's thread holds the record's last other reference until it ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The wait is bounded, so a watcher that never ends fails the test instead of hanging it.
  while (running_game_.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(running_game_.use_count(), 1);
  EXPECT_FALSE(running_game_->lock()->has_value());
}

TEST_F(GameProcessTest, FailuresNameTheirStep) {
  // A missing executable, a folder at its name and a broken link all give this same message.
  const Error incomplete = Error::Other{"The game files are incomplete. Press Repair files."};
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::function<std::string()> failure;  // the page's error value
  };
  const fs::path exe = game_dir_ / GAME_EXE_NAME;
  const Case cases[] = {
      {"no executable", [&] { fs::remove(exe); }, [&] { return compact_json(incomplete.ui()); }},
      {"a folder at the executable's name", [&] { fs::create_directories(exe); },
       [&] { return compact_json(incomplete.ui()); }},
      {"a broken link", [&] { fs::create_symlink(root_ / "nowhere", exe); },
       [&] { return compact_json(incomplete.ui()); }},
      {"a file where the log folder goes",
       [&] {
         // The game is installed again because earlier cases removed or replaced its executable. A
         // file at the log folder's path must fail with ENOTDIR, naming that path.
         test::install_fake_game(game_dir_);
         test::write_text(log_dir_, "not a folder");
       },
       [&] { return compact_json(io_error_with_context(IoError::from_errno(ENOTDIR), log_dir_).ui()); }},
      {"a folder where client.log goes",
       [&] {
         // This removes the file the previous case left at the log folder's path.
         fs::remove(log_dir_);
         fs::create_directories(log_dir_ / "client.log");
       },
       [&] {
         return compact_json(io_error_with_context(IoError::from_errno(EISDIR), log_dir_ / "client.log").ui());
       }},
      {"an executable of a format nothing runs",
       [&] {
         // The log folder is cleared so its set-up succeeds and only the start of the executable
         // can fail. ENOEXEC is then reported against the executable's path.
         fs::remove_all(log_dir_);
         test::write_text(exe, "MZ not a program for this system");
         ::chmod(exe.c_str(), 0755);
       },
       [&] { return compact_json(io_error_with_context(IoError::from_errno(ENOEXEC), exe).ui()); }},
  };
  for (const Case& c : cases) {
    // These lines undo the previous case's folder or link at the executable before each arrange.
    // Without them a regular file could not be written there.
    if (fs::is_directory(exe)) fs::remove_all(exe);
    if (fs::is_symlink(exe)) fs::remove(exe);
    c.arrange();

    auto game = start_game_process(game_dir_, log_dir_, "en");

    ASSERT_FALSE(game) << c.name;
    EXPECT_EQ(compact_json(game.error().ui()), c.failure()) << c.name;
  }
}

TEST_F(GameProcessTest, TwoGamesInARowEachHaveTheirWatcher) {
  auto first = run_game();
  // The first run exits with the default 0, and the second exits with 4.
  test::write_text(game_dir_ / "exit-with", "4");
  auto second = start_game_process(game_dir_, log_dir_, "en");
  ASSERT_TRUE(first && second);
  record_and_watch(*second, running_game_, app_);
  EXPECT_EQ(*running_game_->lock(), static_cast<std::uint32_t>(second->id));

  // app_ still holds the first run's exit, so two exits mean the second watcher finished too.
  ASSERT_TRUE(app_.wait_for_exits(2));
  EXPECT_THAT(app_.events(), ElementsAre(test::EmittedEvent{"game-exited", "0"}, test::EmittedEvent{"game-exited", "4"}));
}

}  // namespace
}  // namespace dunmarra
