/*
 * Checks is_game_running and launched_game_running against real files and processes in a temporary
 * game folder. Each test builds a fresh state whose game folder exists, then sets up one case: no
 * file, a plain file, a folder or pipe at the executable's name, a process running the executable,
 * a reader against a mapping, or a game pid recorded by the launcher itself.
 */
#include "core/game_running.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/temp_folder.h"

extern char** environ;

namespace dunmarra {
namespace {

using test::TempFolder;

class GameRunning : public ::testing::Test {
 protected:
  // The game folder is created so that each test starts with the folder present but no executable
  // in it.
  GameRunning() : state_(test::make_state(root_)) { std::filesystem::create_directories(state_->game_dir); }
  std::filesystem::path exe() { return state_->game_dir / "VureveZeRazu.exe"; }

  TempFolder root_;
  std::unique_ptr<AppState> state_;
};

TEST_F(GameRunning, no_folder_or_no_executable_is_not_running) {
  EXPECT_FALSE(is_game_running(*state_));
  std::filesystem::remove_all(state_->game_dir);
  EXPECT_FALSE(is_game_running(*state_));
  EXPECT_FALSE(std::filesystem::exists(exe()));
}

TEST_F(GameRunning, idle_executable_is_not_running_and_stays_untouched) {
  test::write_text(exe(), "MZ game bytes");
  struct stat before {};
  ASSERT_EQ(::stat(exe().c_str(), &before), 0);
  EXPECT_FALSE(is_game_running(*state_));
  struct stat after {};
  ASSERT_EQ(::stat(exe().c_str(), &after), 0);
  // The check must neither write nor touch the file: its contents and its modification time, down
  // to the nanosecond, stay the same.
  EXPECT_EQ(test::read_text(exe()), "MZ game bytes");
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST_F(GameRunning, a_folder_or_fifo_at_the_executable_name_is_not_running) {
  std::filesystem::create_directories(exe());
  EXPECT_FALSE(is_game_running(*state_));
  std::filesystem::remove(exe());
  ASSERT_EQ(::mkfifo(exe().c_str(), 0644), 0);
  EXPECT_FALSE(is_game_running(*state_));  // and does not hang on the pipe
}

TEST_F(GameRunning, executable_held_by_a_running_process_is_running) {
  // A copy of /bin/sleep run from the executable's own path gives a process whose image is that
  // file; it is killed long before its 30 seconds end.
  std::filesystem::copy_file("/bin/sleep", exe());
  std::filesystem::permissions(exe(), std::filesystem::perms::owner_all);
  std::string path = exe().string();
  char* argv[] = {path.data(), const_cast<char*>("30"), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, path.c_str(), nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(is_game_running(*state_));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Only after the killed child has been reaped does the check report not running again.
  EXPECT_FALSE(is_game_running(*state_));
}

TEST_F(GameRunning, an_open_reader_does_not_count_but_a_mapping_runner_does) {
  test::write_text(exe(), "MZ game bytes");
  int reader = ::open(exe().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(is_game_running(*state_));
  // A compatibility runner loads the game by mapping the file rather than executing it.
  void* image = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, reader, 0);
  ASSERT_NE(image, MAP_FAILED);
  // The mapping counts as running although nothing executes the file, while the plain descriptor
  // opened above did not.
  EXPECT_TRUE(is_game_running(*state_));
  ::munmap(image, 4096);
  ::close(reader);
  EXPECT_FALSE(is_game_running(*state_));
}

TEST_F(GameRunning, a_game_this_launcher_started_counts_without_looking_at_files) {
  std::filesystem::remove_all(state_->game_dir);
  // The recorded pid counts even though the game folder was removed above.
  state_->running_game->lock()->emplace(1234u);
  EXPECT_TRUE(launched_game_running(*state_));
  EXPECT_TRUE(is_game_running(*state_));
  state_->running_game->lock()->reset();
  EXPECT_FALSE(is_game_running(*state_));
}

TEST_F(GameRunning, broken_running_game_lock_counts_as_not_started) {
  state_->running_game->lock()->emplace(1234u);
  // Leaving the guard's scope through an exception breaks the lock; a broken lock then counts as
  // not started, although a pid was set.
  try {
    auto guard = state_->running_game->lock();
    throw std::runtime_error("watcher failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(launched_game_running(*state_));
  EXPECT_FALSE(is_game_running(*state_));
}

}  // namespace
}  // namespace dunmarra
