// One launcher per user: the lock, the request to the running one, the private folder.

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;
namespace fs = std::filesystem;

TEST(SingleInstance, TheSecondClaimAsksTheFirstToShowItself) {
  TempFolder temp;
  const fs::path folder = temp.path() / "runtime" / "com.dunmarra.launcher";
  auto first = SingleInstance::claim(folder, 0ms);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
  EXPECT_EQ(first->accept_requests(), 0);

  for (int start = 0; start < 2; ++start) {
    auto second = SingleInstance::claim(folder, 0ms);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->role(), SingleInstance::Role::Secondary);
    EXPECT_EQ(second->listen_fd(), -1);
  }
  EXPECT_EQ(first->accept_requests(), 2);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(SingleInstance, TheLockIsFreeAgainOnceTheFirstEnds) {
  TempFolder temp;
  { auto first = SingleInstance::claim(temp.path() / "run", 0ms); ASSERT_TRUE(first); }
  auto next = SingleInstance::claim(temp.path() / "run", 0ms);  // the stale socket file is replaced
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, TheFolderMustBeAPrivateFolder) {
  TempFolder temp;
  fs::create_directory(temp.path() / "loose");
  fs::permissions(temp.path() / "loose", fs::perms::all);
  auto tightened = SingleInstance::claim(temp.path() / "loose", 0ms);
  ASSERT_TRUE(tightened) << tightened.error();
  EXPECT_EQ(fs::status(temp.path() / "loose").permissions() & fs::perms::all, fs::perms::owner_all);

  std::ofstream(temp.path() / "file") << "x";
  fs::create_directory_symlink(temp.path() / "loose", temp.path() / "link");
  for (const char* name : {"file", "link"}) {
    auto refused = SingleInstance::claim(temp.path() / name, 0ms);
    ASSERT_FALSE(refused) << name;
  }
}

}  // namespace
}  // namespace dunmarra
