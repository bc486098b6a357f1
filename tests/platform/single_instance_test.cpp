// One launcher per user: the lock, the request to the running one, the private folder.

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;
namespace fs = std::filesystem;

// The address of the instance socket in `folder`, for tests that play a client.
sockaddr_un instance_address(const fs::path& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (folder / "instance.sock").string();
  EXPECT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), std::min(socket_path.size() + 1, sizeof(address.sun_path)));
  return address;
}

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

// A folder planted under the expected name by another user (in /tmp anyone can) is never used:
// its owner could read the socket's requests or swap the lock.
TEST(SingleInstance, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  TempFolder temp;
  const fs::path planted = temp.path() / "planted";
  fs::create_directory(planted);
  fs::permissions(planted, fs::perms::owner_all);
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  auto refused = SingleInstance::claim(planted, 0ms);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("belongs to another user"), std::string::npos) << refused.error();
  EXPECT_TRUE(fs::is_empty(planted));
}

// What a client sends is never read: garbage, a flood or a client that hangs up at once each
// count as one request, and the socket keeps listening.
TEST(SingleInstance, WhatAClientSendsIsIgnored) {
  TempFolder temp;
  auto first = SingleInstance::claim(temp.path() / "run", 0ms);
  ASSERT_TRUE(first) << first.error();
  const sockaddr_un address = instance_address(temp.path() / "run");

  const std::string garbage(64 * 1024, '\xff');
  for (const std::string_view payload : {std::string_view(garbage), std::string_view("\0\n\n"), std::string_view()}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    if (!payload.empty()) (void)::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  EXPECT_EQ(first->accept_requests(), 3);
  EXPECT_EQ(first->accept_requests(), 0);

  auto second = SingleInstance::claim(temp.path() / "run", 0ms);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role(), SingleInstance::Role::Secondary);
  EXPECT_EQ(first->accept_requests(), 1);
}

// A running launcher that stopped accepting (hung) fills its queue; a later start must give up
// after its wait instead of blocking in connect for ever.
TEST(SingleInstance, ASecondStartDoesNotHangOnAFullQueue) {
  TempFolder temp;
  auto first = SingleInstance::claim(temp.path() / "run", 0ms);
  ASSERT_TRUE(first) << first.error();
  const sockaddr_un address = instance_address(temp.path() / "run");
  std::vector<int> queued;
  while (true) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      ::close(fd);
      break;
    }
    queued.push_back(fd);
    ASSERT_LT(queued.size(), 10'000u) << "the queue never filled";
  }

  auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(temp.path() / "run", 200ms); });
  const bool returned = second.wait_for(20s) == std::future_status::ready;
  // Ending the first launcher closes its socket, which lets a hung start go before the test fails.
  if (!returned) first = std::unexpected(std::string("ended"));
  ASSERT_TRUE(returned) << "the second start hangs";
  auto claimed = second.get();
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(claimed->role(), SingleInstance::Role::Secondary);
  for (const int fd : queued) ::close(fd);
}

}  // namespace
}  // namespace dunmarra
