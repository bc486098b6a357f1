// One launcher per data folder: the lock, the request to the running one, the private folders.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;
namespace fs = std::filesystem;

// Far above what any claim here needs, so a hang fails the test instead of holding it.
constexpr auto CLAIM_LIMIT = 20s;
// A start that is answered returns at once; the wait only bounds a loaded machine.
constexpr auto ANSWER_WAIT = 10s;

InstancePlaces places_in(const TempFolder& temp, std::string_view runtime = "runtime") {
  return InstancePlaces{.data_dir = temp.path() / "data" / "Dunmarra",
                        .runtime_folder = temp.path() / runtime / "com.dunmarra.launcher"};
}

fs::perms permissions_of(const fs::path& path) { return fs::symlink_status(path).permissions() & fs::perms::all; }

// Connects to `socket_path` the way a later start does, optionally sending `payload` first.
void connect_and_leave(const fs::path& socket_path, std::string_view payload) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  if (!payload.empty()) (void)::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
  ::close(fd);
}

// The primary counts a request on its own thread; the event loop would wake on request_fd.
int requests_within(SingleInstance& primary, int expected) {
  int seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + CLAIM_LIMIT;
  while (seen < expected && std::chrono::steady_clock::now() < deadline) {
    seen += primary.take_requests();
    std::this_thread::sleep_for(1ms);
  }
  return seen + primary.take_requests();
}

TEST(SingleInstance, ALaterStartIsAnsweredAndEndsWhateverItsRuntimeFolder) {
  TempFolder temp;
  auto first = SingleInstance::claim(places_in(temp), 0ms);
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_EQ(first->role(), SingleInstance::Role::Primary);
  EXPECT_GE(first->request_fd(), 0);
  EXPECT_EQ(first->take_requests(), 0);

  // The same session, and one from another environment (su, ssh, no XDG_RUNTIME_DIR): both find
  // the lock in the data folder, and the running launcher answers both.
  for (const std::string_view runtime : {"runtime", "other-runtime"}) {
    auto second = SingleInstance::claim(places_in(temp, runtime), ANSWER_WAIT);
    ASSERT_TRUE(second) << runtime << ": " << second.error().text;
    EXPECT_EQ(second->role(), SingleInstance::Role::Secondary) << runtime;
    EXPECT_EQ(second->request_fd(), -1);
  }
  // Counted before the answer went out, so both are there already.
  EXPECT_EQ(first->take_requests(), 2);
  EXPECT_FALSE(fs::exists(temp.path() / "other-runtime" / "com.dunmarra.launcher"));
  EXPECT_EQ(permissions_of(places_in(temp).runtime_folder), fs::perms::owner_all);
  EXPECT_EQ(permissions_of(places_in(temp).data_dir), fs::perms::owner_all);
  EXPECT_EQ(permissions_of(places_in(temp).data_dir / "instance.lock"), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SingleInstance, TheLockIsFreeAgainOnceTheFirstEnds) {
  TempFolder temp;
  fs::path socket_path;
  {
    auto first = SingleInstance::claim(places_in(temp), 0ms);
    ASSERT_TRUE(first);
    socket_path = first->socket_path();
  }
  EXPECT_TRUE(fs::exists(socket_path));  // left behind, as after a crash
  auto next = SingleInstance::claim(places_in(temp), 0ms);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
  EXPECT_EQ(next->socket_path(), socket_path);
}

// Two installations (two data folders) are two launchers, even with one runtime folder.
TEST(SingleInstance, AnotherDataFolderIsAnotherLauncher) {
  TempFolder temp;
  auto first = SingleInstance::claim(places_in(temp), 0ms);
  ASSERT_TRUE(first);
  InstancePlaces elsewhere = places_in(temp);
  elsewhere.data_dir = temp.path() / "other-data" / "Dunmarra";
  auto other = SingleInstance::claim(elsewhere, 0ms);
  ASSERT_TRUE(other) << other.error().text;
  EXPECT_EQ(other->role(), SingleInstance::Role::Primary);
  EXPECT_NE(other->socket_path(), first->socket_path());

  auto second = SingleInstance::claim(places_in(temp), ANSWER_WAIT);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->role(), SingleInstance::Role::Secondary);
  EXPECT_EQ(requests_within(*first, 1), 1);
  EXPECT_EQ(other->take_requests(), 0);
}

// A running launcher that cannot answer (stopped, or stuck before it listens) is reported after
// the wait, never waited for without end and never taken for an answer.
TEST(SingleInstance, ALauncherThatDoesNotAnswerIsReportedAfterTheWait) {
  struct Case {
    std::string name;
    bool stopped_process;  // else: the lock is held, but no address was ever written
  };
  for (const Case& c : {Case{"a stopped launcher", true}, Case{"a launcher stuck before it listens", false}}) {
    TempFolder temp;
    pid_t child = -1;
    int held_lock = -1;
    if (c.stopped_process) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        auto first = SingleInstance::claim(places_in(temp), 0ms);
        const char verdict = first && first->role() == SingleInstance::Role::Primary ? 'y' : 'n';
        (void)!::write(ready[1], &verdict, 1);
        while (true) ::pause();
      }
      ::close(ready[1]);
      char verdict = 'n';
      ASSERT_EQ(::read(ready[0], &verdict, 1), 1);
      ::close(ready[0]);
      ASSERT_EQ(verdict, 'y');
      ASSERT_EQ(::kill(child, SIGSTOP), 0);
    } else {
      fs::create_directories(places_in(temp).data_dir);
      held_lock = ::open((places_in(temp).data_dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(held_lock, 0);
      ASSERT_EQ(::flock(held_lock, LOCK_EX | LOCK_NB), 0);
    }

    const auto started = std::chrono::steady_clock::now();
    auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(places_in(temp, "other"), 300ms); });
    const bool returned = second.wait_for(CLAIM_LIMIT) == std::future_status::ready;
    // Ending the first launcher lets a hung start go before the test fails.
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    if (held_lock >= 0) ::close(held_lock);
    ASSERT_TRUE(returned) << c.name << ": the second start hangs";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << c.name;
    auto claimed = second.get();
    ASSERT_FALSE(claimed) << c.name;
    EXPECT_EQ(claimed.error().kind, InstanceFailure::Kind::NotAnswered) << c.name;
    EXPECT_EQ(claimed.error().text,
              "The Dunmarra launcher is already running for this player (it holds " +
                  (places_in(temp).data_dir / "instance.lock").string() +
                  ") but did not answer within 300 ms; it may be stuck. End that launcher, then start it again.")
        << c.name;
  }
}

TEST(SingleInstance, TheRuntimeFolderMustBeAPrivateFolder) {
  TempFolder temp;
  InstancePlaces places = places_in(temp);
  places.runtime_folder = temp.path() / "loose";
  fs::create_directory(places.runtime_folder);
  fs::permissions(places.runtime_folder, fs::perms::all);
  {
    auto tightened = SingleInstance::claim(places, 0ms);
    ASSERT_TRUE(tightened) << tightened.error().text;
    EXPECT_EQ(permissions_of(places.runtime_folder), fs::perms::owner_all);
  }

  std::ofstream(temp.path() / "file") << "x";
  fs::create_directory_symlink(temp.path() / "loose", temp.path() / "link");
  for (const char* name : {"file", "link"}) {
    places.runtime_folder = temp.path() / name;
    auto refused = SingleInstance::claim(places, 0ms);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().kind, InstanceFailure::Kind::Broken) << name;
  }
}

// A folder planted under the expected name by another user (in /tmp anyone can) is never used:
// its owner could take the socket's requests.
TEST(SingleInstance, ARuntimeFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  TempFolder temp;
  InstancePlaces places = places_in(temp);
  places.runtime_folder = temp.path() / "planted";
  fs::create_directory(places.runtime_folder);
  fs::permissions(places.runtime_folder, fs::perms::owner_all);
  ASSERT_EQ(::chown(places.runtime_folder.c_str(), 65534, 65534), 0);
  auto refused = SingleInstance::claim(places, 0ms);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("belongs to another user"), std::string::npos) << refused.error().text;
  EXPECT_TRUE(fs::is_empty(places.runtime_folder));
}

// A data folder that cannot be made leaves nothing to guard: the claim passes, and the set-up
// reports the folder.
TEST(SingleInstance, WithoutADataFolderTheStartGoesOnToItsSetUp) {
  TempFolder temp;
  test::write_text(temp.path() / "data", "a file where the folders belong");
  auto claimed = SingleInstance::claim(places_in(temp), 0ms);
  ASSERT_TRUE(claimed) << claimed.error().text;
  EXPECT_EQ(claimed->role(), SingleInstance::Role::Primary);
  EXPECT_EQ(claimed->request_fd(), -1);
}

// What a client sends is never read: garbage, a flood or a client that hangs up at once each
// count as one request, and the socket keeps listening.
TEST(SingleInstance, WhatAClientSendsIsIgnored) {
  TempFolder temp;
  auto first = SingleInstance::claim(places_in(temp), 0ms);
  ASSERT_TRUE(first) << first.error().text;

  const std::string garbage(64 * 1024, '\xff');
  for (const std::string_view payload : {std::string_view(garbage), std::string_view("\0\n\n", 3), std::string_view()}) {
    connect_and_leave(first->socket_path(), payload);
  }
  EXPECT_EQ(requests_within(*first, 3), 3);

  auto second = SingleInstance::claim(places_in(temp), ANSWER_WAIT);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->role(), SingleInstance::Role::Secondary);
  EXPECT_EQ(first->take_requests(), 1);
}

}  // namespace
}  // namespace dunmarra
