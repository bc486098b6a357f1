// One launcher per data folder: the lock, the request to the running one, the private folders.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "support/planted.h"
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

// A launcher whose window has gone and whose last work is ending must not tell a later start that
// it shows itself: the start would end in silence. A request answered just before the close began
// is handed to the closing launcher, which may still show its window and stay.
TEST(SingleInstance, AClosingLauncherSaysSoAndHandsBackTheRequestsAnsweredBefore) {
  TempFolder temp;
  auto first = SingleInstance::claim(places_in(temp), 0ms);
  ASSERT_TRUE(first);
  auto answered = SingleInstance::claim(places_in(temp), ANSWER_WAIT);
  ASSERT_TRUE(answered && answered->role() == SingleInstance::Role::Secondary);
  EXPECT_EQ(first->begin_closing(), 1);

  auto told = SingleInstance::claim(places_in(temp), ANSWER_WAIT, 200ms);
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().kind, InstanceFailure::Kind::Closing);
  EXPECT_EQ(told.error().text, "The Dunmarra launcher is closing and had not ended after 200 ms (it holds " +
                                   (places_in(temp).data_dir / "instance.lock").string() +
                                   "). Start it again in a moment.");
  EXPECT_EQ(first->take_requests(), 0);  // not counted: nothing is shown for it

  first->stay_open();
  auto shown = SingleInstance::claim(places_in(temp), ANSWER_WAIT);
  ASSERT_TRUE(shown) << shown.error().text;
  EXPECT_EQ(shown->role(), SingleInstance::Role::Secondary);
  EXPECT_EQ(requests_within(*first, 1), 1);
}

// A start that meets a closing launcher waits for it to end and then starts in its place.
TEST(SingleInstance, AStartWaitsForAClosingLauncherAndTakesItsPlace) {
  TempFolder temp;
  auto claimed = SingleInstance::claim(places_in(temp), 0ms);
  ASSERT_TRUE(claimed);
  std::optional<SingleInstance> first(std::move(*claimed));
  first->begin_closing();

  const auto started = std::chrono::steady_clock::now();
  auto second = std::async(std::launch::async, [&] { return SingleInstance::claim(places_in(temp), ANSWER_WAIT); });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  first.reset();  // the first launcher's process ends
  ASSERT_EQ(second.wait_for(CLAIM_LIMIT), std::future_status::ready);
  auto next = second.get();
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(next->role(), SingleInstance::Role::Primary);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  // It answers the starts after it as usual.
  auto later = SingleInstance::claim(places_in(temp), ANSWER_WAIT);
  ASSERT_TRUE(later) << later.error().text;
  EXPECT_EQ(later->role(), SingleInstance::Role::Secondary);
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
      // A stop is delivered later than kill returns: until every thread has stopped, the first
      // launcher may still answer.
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
      ASSERT_TRUE(WIFSTOPPED(status));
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

TEST(SingleInstance, TheRuntimeFolderIsMadePrivate) {
  TempFolder temp;
  InstancePlaces places = places_in(temp);
  places.runtime_folder = temp.path() / "loose";
  fs::create_directory(places.runtime_folder);
  fs::permissions(places.runtime_folder, fs::perms::all);
  auto tightened = SingleInstance::claim(places, 0ms);
  ASSERT_TRUE(tightened) << tightened.error().text;
  EXPECT_EQ(permissions_of(places.runtime_folder), fs::perms::owner_all);
  EXPECT_EQ(tightened->socket_problem(), "");
}

// Missing folders above the runtime folder (an XDG_RUNTIME_DIR that does not exist yet) are made
// private like the runtime folder itself, never with the default 0755.
TEST(SingleInstance, MissingParentsOfTheRuntimeFolderArePrivate) {
  TempFolder temp;
  InstancePlaces places = places_in(temp);
  places.runtime_folder = temp.path() / "run" / "user" / "com.dunmarra.launcher";
  auto first = SingleInstance::claim(places, 0ms);
  ASSERT_TRUE(first) << first.error().text;
  for (const fs::path& made : {temp.path() / "run", temp.path() / "run" / "user", places.runtime_folder}) {
    EXPECT_EQ(permissions_of(made), fs::perms::owner_all) << made;
  }
}

// instance.lock is written (the socket's path) only when it is a file the launcher made. What else
// is found at its name is replaced by a new file once its lock is held: a hard link's other file
// keeps its content, a link is not followed, a FIFO holds nobody, another's file is not used as
// found. The new file is the one the lock is on: a later start finds the first launcher there.
TEST(SingleInstance, WhatIsPlantedAtTheLockFileIsReplacedNotWritten) {
  const std::vector<test::Planted> planted{test::hard_link_to_victim(), test::symbolic_link_to_victim(),
                                          test::fifo_nobody_reads(), test::file_open_to_everyone("/somewhere/else.sock\n")};
  for (const test::Planted& p : planted) {
    SCOPED_TRACE(p.name);
    TempFolder temp;
    const fs::path lock = places_in(temp).data_dir / "instance.lock";
    const fs::path victim = temp.path() / "victim";
    test::write_text(victim, "the player's\n");
    fs::create_directories(lock.parent_path());
    p.plant(lock, victim);

    auto claimed = test::within_limit_or_release(lock, [&] { return SingleInstance::claim(places_in(temp), 0ms); }, CLAIM_LIMIT);
    if (!claimed) {
      ADD_FAILURE() << "the claim waits on what is planted";
      continue;
    }
    auto first = std::move(*claimed);

    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->role(), SingleInstance::Role::Primary);
    EXPECT_EQ(test::read_text(victim), "the player's\n");
    struct stat info {};
    ASSERT_EQ(::lstat(lock.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(permissions_of(lock), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_text(lock), first->socket_path().string() + "\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(lock) += ".tmp")));

    auto second = SingleInstance::claim(places_in(temp), ANSWER_WAIT);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(second->role(), SingleInstance::Role::Secondary);
  }
}

// Without XDG_RUNTIME_DIR the socket's folder is in /tmp, where any local user can plant a folder
// of their own, a file or a link at its place. That place is never used, and it must not keep the
// player from starting: the data folder's lock still makes the launcher the only one, it runs
// without a socket and says why, and a later start says at once that it cannot reach it.
TEST(SingleInstance, AnUnusableRuntimeFolderStartsWithoutASocket) {
  TempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  fs::create_directory(temp.path() / "elsewhere");
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "link");
  struct Case {
    std::string name;
    std::string problem;  // a part of socket_problem()
  };
  std::vector<Case> cases = {{"file", "is not a folder"}, {"link", "is not a folder"}};
  if (::geteuid() == 0) {  // only root can give a folder to another user
    fs::create_directory(temp.path() / "planted");
    fs::permissions(temp.path() / "planted", fs::perms::owner_all);
    ASSERT_EQ(::chown((temp.path() / "planted").c_str(), 65534, 65534), 0);
    cases.push_back({"planted", "belongs to another user"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstancePlaces places = places_in(temp);
    places.runtime_folder = temp.path() / c.name;
    auto first = SingleInstance::claim(places, 0ms);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->role(), SingleInstance::Role::Primary);
    EXPECT_EQ(first->request_fd(), -1);
    EXPECT_EQ(first->socket_path(), fs::path());
    EXPECT_NE(first->socket_problem().find(c.problem), std::string::npos) << first->socket_problem();

    // The lock holds: a later start is no second launcher, and it does not wait out its time.
    const auto started = std::chrono::steady_clock::now();
    auto second = SingleInstance::claim(places_in(temp), ANSWER_WAIT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, ANSWER_WAIT / 2);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, InstanceFailure::Kind::NotAnswered);
    EXPECT_EQ(second.error().text, "The Dunmarra launcher is already running for this player (it holds " +
                                       (places.data_dir / "instance.lock").string() +
                                       ") but cannot be reached: it started without its socket. Switch to its "
                                       "window, or end that launcher and start it again.");
  }
  // Nothing was made at the refused places.
  EXPECT_TRUE(fs::is_empty(temp.path() / "elsewhere"));
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::is_empty(temp.path() / "planted"));
  }
  EXPECT_EQ(test::read_text(temp.path() / "file"), "x");

  // Once the socketless launcher ended, the next one listens again.
  auto next = SingleInstance::claim(places_in(temp), 0ms);
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_NE(next->request_fd(), -1);
  auto answered = SingleInstance::claim(places_in(temp), ANSWER_WAIT);
  ASSERT_TRUE(answered) << answered.error().text;
  EXPECT_EQ(answered->role(), SingleInstance::Role::Secondary);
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
