/*
 * Runs sync_game end to end against a RealmFixture, which serves a published release through a
 * scripted HTTP server, using a temporary game folder and data folder. A FakeApp collects the
 * progress events and a LogCapture collects the sync log lines. Tests replace SyncOptions seams
 * (clock, file_check, download.pause, remove_file, free_space) to hold a run inside a phase, make
 * one step fail, or look at the disk while the run is paused. The cases cover phase reporting, a
 * fresh install that fetches shared content once, intact games in both modes, player files,
 * failures before any download, a partial index with resumable .part files after a failed object,
 * and stopping when the launcher closes.
 */
#include "update/sync/sync.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/log.h"
#include "support/fake_app.h"
#include "support/log_capture.h"
#include "support/realm_fixture.h"
#include "support/temp_folder.h"
#include "update/sync/index.h"
#include "update/sync/server_ini.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LogEntry;
using test::RealmFile;
using test::RealmRelease;
using test::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// 2^50 bytes: enough that the free-space test passes unless a test sets its own figure.
constexpr std::uint64_t PLENTY = std::uint64_t{1} << 50;

// The event text for a phase whose done counters and speed are zero, in the serializer's key
// order; the doubled braces are fmt escapes for literal braces.
std::string payload(std::string_view phase, std::string_view message, std::uint64_t files_total = 0,
                    std::uint64_t bytes_total = 0) {
  return fmt::format(
      R"({{"phase":"{}","message":"{}","filesDone":0,"filesTotal":{},"bytesDone":0,"bytesTotal":{},"speed":0}})",
      phase, message, files_total, bytes_total);
}

LogEntry sync_line(std::string level, std::string message) {
  return LogEntry{std::move(level), std::string(log::target::SYNC), std::move(message)};
}

class SyncGame : public ::testing::Test {
 protected:
  // Short timeouts, a 2 ms tick and a 1 ms retry unit keep scripted 503 retries fast, and the
  // fixed free-space answer keeps the real disk from being queried.
  SyncOptions fast_options() {
    SyncOptions options;
    options.manifest.manifest_idle_timeout = 5s;
    options.manifest.signature_timeout = 5s;
    options.progress_tick = 2ms;
    options.download.retry_pause_unit = 1ms;
    options.free_space = [](const fs::path&) -> std::expected<std::uint64_t, IoError> { return PLENTY; };
    return options;
  }

  std::expected<UpdateResult, Error> sync(SyncMode mode = SyncMode::Normal) { return sync(fast_options(), mode); }
  std::expected<UpdateResult, Error> sync(const SyncOptions& options, SyncMode mode = SyncMode::Normal) {
    // Every run syncs the "stable" channel with the fixture's HTTP client and state.
    return sync_game(app_, state_->http, *state_, "stable", mode, options);
  }

  const fs::path& game() const { return state_->game_dir; }
  // The download staging folder: a successful run removes it, while a failed one leaves its .part
  // files there for the next run.
  fs::path temp() const { return game() / ".dunmarra-tmp"; }
  fs::path index_file() const { return index_path(state_->data_dir); }
  Index index() const { return read_index(index_file()); }

  // Waits until the page has been sent `expected`: a seam that calls this holds the run in that
  // phase until a tick has reported it, so the report's figures are known exactly. (The first tick
  // of a phase may still show the previous totals: an event is not a snapshot.) Only events from
  // number `from` on count.
  void wait_for_payload(const std::string& expected, std::size_t from = 0) {
    // ADD_FAILURE records the miss without throwing, so a seam that times out still lets the run
    // continue and finish.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto events = app_.events();
      for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].payload == expected) return;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "no progress event " << expected;
  }

  // The payloads sent from event number `from` on.
  std::vector<std::string> payloads(std::size_t from = 0) {
    std::vector<std::string> sent;
    const auto events = app_.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      // Every event in these runs must be a progress event.
      EXPECT_EQ(events[i].name, "progress");
      sent.push_back(events[i].payload);
    }
    return sent;
  }

  std::vector<LogEntry> sync_log() const { return log_.entries_for(log::target::SYNC); }

  test::TempFolder root_;
  test::RealmFixture realm_;
  // Built from root_ and realm_, which are declared above it and so are constructed first.
  std::unique_ptr<AppState> state_ = realm_.make_state(root_);
  test::FakeApp app_;
  test::LogCapture log_;
};

TEST_F(SyncGame, ReportsEveryPhaseWithItsTotals) {
  const std::string exe = "MZ game";
  const std::string shared = "shared content";
  realm_.publish({.files = {{"game.exe", exe, true}, {"Data/a.pak", shared}, {"Data/b.pak", shared}},
                  .removed = {"old.dll"}});
  // Each object first answers 503 and then its body, so the download phase makes a retry and
  // reaches the pause seam that waits for the downloading event.
  for (const std::string& content : {exe, shared}) {
    realm_.server().respond_in_order(test::object_url_path(test::sha256_of(content)),
                                     {{.status = 503}, {.body = content}});
  }
  // A stale file listed as removed gives the finishing phase a deletion, so the remove_file seam
  // is reached.
  test::write_text(game() / "old.dll", "stale");

  SyncOptions options = fast_options();
  // The check counts all three files, 7 + 2*14 = 35 bytes, while the download counts distinct
  // objects only: the two .pak files share content, giving 7 + 14 = 21 bytes.
  const std::uint64_t all_bytes = exe.size() + 2 * shared.size();
  const std::uint64_t distinct_bytes = exe.size() + shared.size();
  const std::vector<std::string> expected{payload("manifest", "Checking for updates\u2026"),
                                          payload("checking", "Checking game files\u2026", 3, all_bytes),
                                          payload("downloading", "Downloading updates\u2026", 3, distinct_bytes),
                                          payload("finishing", "Finishing\u2026"), payload("done", "Ready to play")};
  // Each seam is reached inside its phase before any counter of that phase moves.
  options.manifest.clock = [&] {
    wait_for_payload(expected[0]);
    return std::uint64_t{1'700'000'000};
  };
  options.file_check = [&](const fs::path& path, const ManifestFile& file, const std::optional<Entry>& cached,
                           bool repair) {
    wait_for_payload(expected[1]);
    return check_local_file(path, file, cached, repair);
  };
  options.download.pause = [&](std::chrono::milliseconds, std::stop_token) {
    wait_for_payload(expected[2]);
    // Returning true lets the retry go ahead after the seam has seen the event.
    return true;
  };
  options.remove_file = [&](const fs::path& path) {
    wait_for_payload(expected[3]);
    return unlink_file(path);
  };

  const auto result = sync(options);

  ASSERT_TRUE(result) << error_debug(result.error());
  // Every phase was reported, in order; the last event follows the end of the run and shows it
  // as it ended.
  const auto sent = payloads();
  auto from = sent.begin();
  // Each payload is searched for from the previous match onward, so extra ticks in between are
  // allowed but the order is enforced.
  for (const std::string& one : expected) {
    from = std::find(from, sent.end(), one);
    ASSERT_NE(from, sent.end()) << "missing or out of order: " << one;
  }
  EXPECT_EQ(sent.back(), expected.back());
}

TEST_F(SyncGame, FreshInstallFetchesSharedContentOnceAndCommits) {
  const std::string shared = "the same bytes twice";
  const RealmRelease release{.version = "2.1.0",
                             .files = {{"game.exe", "MZ game", true}, {"Data/a.pak", shared}, {"Maps/b.pak", shared}},
                             .removed = {"old.dll"}};
  realm_.publish(release);
  test::write_text(game() / "old.dll", "stale");
  // With no Option.ini present, the run creates one from this default file, as the later check
  // shows.
  test::write_text(game() / "Option.ini.default", "[Video]\r\n");

  const auto result = sync();

  ASSERT_TRUE(result) << error_debug(result.error());
  // downloaded counts files (3), although only 2 objects are fetched because the .pak files share
  // content.
  EXPECT_EQ(*result, (UpdateResult{.version = "2.1.0", .serverName = "Dunmarra", .downloaded = 3, .removed = 1}));
  EXPECT_THAT(realm_.object_requests(),
              UnorderedElementsAreArray({test::object_url_path(test::sha256_of("MZ game")),
                                         test::object_url_path(test::sha256_of(shared))}));
  for (const RealmFile& file : release.files) EXPECT_EQ(test::read_text(game() / file.path), file.content) << file.path;
  // game.exe is flagged executable in the release, so the owner execute bit must be set.
  EXPECT_EQ(fs::status(game() / "game.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(test::read_text(game() / "Server.ini"), server_ini_text(release.server, test::RealmFixture::WEBSITE));
  EXPECT_EQ(test::read_text(game() / "Option.ini"), "[Video]\r\n");
  EXPECT_FALSE(fs::exists(game() / "old.dll"));
  EXPECT_FALSE(fs::exists(temp()));

  const Index written = index();
  EXPECT_EQ(written.version, "2.1.0");
  EXPECT_EQ(written.channel, "stable");
  EXPECT_EQ(written.platform, "win-x64");
  EXPECT_EQ(written.server_host, "login.realm.test");
  ASSERT_EQ(written.files.size(), 3u);
  for (const RealmFile& file : release.files) {
    const Entry& entry = written.files.at(file.path);
    EXPECT_EQ(entry.sha256, test::sha256_of(file.content));
    EXPECT_EQ(entry.size, file.content.size());
    EXPECT_NE(entry.mtime, 0u);
  }
  // The count line's byte figure is the 7 bytes of "MZ game" plus the 20 of the shared text, 27 in
  // all.
  EXPECT_THAT(sync_log(),
              ElementsAre(sync_line("INFO", "manifest stable/win-x64 version 2.1.0 (3 files), repair=false"),
                          sync_line("INFO", fmt::format("3 files to download (2 objects, {} bytes)", 7 + shared.size())),
                          sync_line("INFO", fmt::format("removed {}", (game() / "old.dll").string())),
                          sync_line("INFO", "sync done: version 2.1.0, 3 downloaded, 1 removed")));
}

struct ModeCase {
  std::string name;
  SyncMode mode;
  std::string message;
};

class SyncGameIntact : public SyncGame, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(SyncGameIntact, ChecksWithoutDownloading) {
  const ModeCase& c = GetParam();
  realm_.publish({.files = {{"game.exe", "MZ"}, {"Data/a.pak", "aaaa"}}});
  ASSERT_TRUE(sync());
  const auto objects_before = realm_.object_requests().size();
  // A file that is not in the manifest must survive the second run untouched.
  test::write_text(game() / "Screenshots/shot.png", "the player's");
  const std::size_t events_before = app_.events().size();
  log_.clear();
  std::atomic<int> checks_in_repair{0};
  SyncOptions options = fast_options();
  bool free_space_asked = false;
  options.free_space = [&](const fs::path&) -> std::expected<std::uint64_t, IoError> {
    free_space_asked = true;
    return PLENTY;
  };
  options.file_check = [&](const fs::path& path, const ManifestFile& file, const std::optional<Entry>& cached,
                           bool repair) {
    // 2 files and 2 + 4 = 6 bytes; repair mode shows its own checking message, normal mode the
    // plain one.
    wait_for_payload(payload("checking", c.message, 2, 6), events_before);
    if (repair) ++checks_in_repair;
    return check_local_file(path, file, cached, repair);
  };
  const Index before = index();

  const auto result = sync(options, c.mode);

  ASSERT_TRUE(result) << error_debug(result.error());
  EXPECT_EQ(*result, (UpdateResult{.version = "1.0.0", .serverName = "Dunmarra", .downloaded = 0, .removed = 0}));
  EXPECT_EQ(realm_.object_requests().size(), objects_before);
  // With nothing to download, the free-space query is never made.
  EXPECT_FALSE(free_space_asked);
  // The repair flag reaches each of the two checks only in Repair mode.
  EXPECT_EQ(checks_in_repair.load(), c.mode == SyncMode::Repair ? 2 : 0);
  EXPECT_THAT(payloads(events_before), ::testing::Not(::testing::Contains(::testing::HasSubstr("downloading"))));
  EXPECT_EQ(payloads().back(), payload("done", "Ready to play"));
  // A run that downloads nothing leaves the index exactly as it was.
  EXPECT_EQ(index(), before);
  EXPECT_EQ(test::read_text(game() / "Screenshots/shot.png"), "the player's");
  EXPECT_THAT(sync_log(),
              ElementsAre(sync_line("INFO", fmt::format("manifest stable/win-x64 version 1.0.0 (2 files), repair={}",
                                                        c.mode == SyncMode::Repair)),
                          sync_line("INFO", "sync done: version 1.0.0, 0 downloaded, 0 removed")));
}

INSTANTIATE_TEST_SUITE_P(Modes, SyncGameIntact,
                         ::testing::Values(ModeCase{"normal", SyncMode::Normal, "Checking game files\u2026"},
                                           ModeCase{"repair", SyncMode::Repair, "Verifying all game files\u2026"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(SyncGame, LeavesThePlayersFilesAlone) {
  // Option.ini and server.INI are treated as player files despite the casing of the second, so
  // only a.pak is fetched and indexed.
  realm_.publish({.files = {{"Option.ini", "shipped options"}, {"server.INI", "shipped servers"}, {"a.pak", "a"}}});
  test::write_text(game() / "Option.ini", "the player's options");

  const auto result = sync();

  ASSERT_TRUE(result) << error_debug(result.error());
  EXPECT_EQ(result->downloaded, 1u);
  EXPECT_EQ(test::read_text(game() / "Option.ini"), "the player's options");
  EXPECT_THAT(realm_.object_requests(), ElementsAre(test::object_url_path(test::sha256_of("a"))));
  EXPECT_EQ(index().files.size(), 1u);
  EXPECT_THAT(sync_log(), ::testing::IsSupersetOf({sync_line("WARN", "manifest lists a player file, ignored: Option.ini"),
                                                   sync_line("WARN", "manifest lists a player file, ignored: server.INI")}));
}

// ----- runs that end before any download --------------------------------------------------------

struct EarlyEndCase {
  std::string name;
  // arrange prepares the options or the disk for one failure; error builds the expected debug text
  // of that failure.
  std::function<void(SyncOptions&, const fs::path& game, const fs::path& index)> arrange;
  std::function<std::string(const fs::path& game, const fs::path& index)> error;  // its debug form
};

class SyncGameEndsEarly : public SyncGame, public ::testing::WithParamInterface<EarlyEndCase> {};

const std::string SMALL = "small";
const std::string LARGER = "a larger content";
// Two distinct objects, SMALL (5 bytes) and LARGER (16 bytes), plus the margin; c.pak shares
// SMALL's content and so is counted once.
constexpr std::uint64_t NEEDED = 5 + 16 + FREE_SPACE_MARGIN;

FreeSpaceQuery free_bytes(std::uint64_t bytes) {
  return [bytes](const fs::path&) -> std::expected<std::uint64_t, IoError> { return bytes; };
}

TEST_P(SyncGameEndsEarly, TouchesNeitherTheIndexNorTheServer) {
  const EarlyEndCase& c = GetParam();
  realm_.publish({.files = {{"a.pak", SMALL}, {"Data/b.pak", LARGER}, {"Data/c.pak", SMALL}}});
  // The old index names a.pak with a different digest and the file is absent from disk, so every
  // file would need a download.
  const Index old{.version = "0.9.0", .channel = "stable", .platform = "win-x64", .server_host = "old.test",
                  .files = {{"a.pak", {std::string(64, 'f'), 5, 1}}}};
  ASSERT_TRUE(write_index(old, index_file()));
  SyncOptions options = fast_options();
  c.arrange(options, game(), index_file());

  const auto result = sync(options);

  ASSERT_FALSE(result);
  EXPECT_EQ(error_debug(result.error()), c.error(game(), index_file()));
  EXPECT_THAT(realm_.object_requests(), IsEmpty());
  // In the marker case the index path is now a folder, so it is compared only when it is still a
  // regular file.
  if (fs::is_regular_file(index_file())) {
    EXPECT_EQ(index(), old);
  }
}

// The Io error that a failed step with this errno code at this path is expected to carry.
Error::Io io_at(int code, const fs::path& path) { return {IoError::from_errno(code), path.string()}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncGameEndsEarly,
    ::testing::Values(
        EarlyEndCase{"one_byte_short_of_room",
                     [](SyncOptions& options, const fs::path&, const fs::path&) {
                       // One byte below the requirement must fail with DiskFull, reporting both
                       // figures.
                       options.free_space = free_bytes(NEEDED - 1);
                     },
                     [](const fs::path&, const fs::path&) {
                       return error_debug(Error::DiskFull{.needed = NEEDED, .free = NEEDED - 1});
                     }},
        EarlyEndCase{"marker_not_written",
                     [](SyncOptions&, const fs::path&, const fs::path& index) {
                       // The index is written as a marker before any download, so a folder in its
                       // place makes that write fail with EISDIR.
                       fs::remove(index);
                       fs::create_directories(index / "in-the-way");
                     },
                     [](const fs::path&, const fs::path& index) { return error_debug(io_at(EISDIR, index)); }},
        // One file that cannot be read: every other file is still checked, then its error ends the run.
        EarlyEndCase{"unreadable_file",
                     [](SyncOptions& options, const fs::path&, const fs::path&) {
                       options.file_check = [](const fs::path& path, const ManifestFile& file,
                                                   const std::optional<Entry>& cached, bool repair) {
                         if (file.path == "Data/b.pak") {
                           return std::expected<LocalFileState, Error>(std::unexpected(io_at(EACCES, path)));
                         }
                         return check_local_file(path, file, cached, repair);
                       };
                     },
                     [](const fs::path& game, const fs::path&) {
                       return error_debug(io_at(EACCES, game / "Data/b.pak"));
                     }},
        EarlyEndCase{"check_task_failed",
                     [](SyncOptions& options, const fs::path&, const fs::path&) {
                       options.file_check = [](const fs::path&, const ManifestFile&, const std::optional<Entry>&,
                                               bool) -> std::expected<LocalFileState, Error> {
                         throw std::runtime_error("no thread left");
                       };
                     },
                     [](const fs::path&, const fs::path&) {
                       return error_debug(Error::Other{"check task failed: no thread left"});
                     }},
        EarlyEndCase{"temp_folder_not_made",
                     [](SyncOptions&, const fs::path& game, const fs::path&) {
                       // A regular file at the staging path blocks creating the folder, giving
                       // ENOTDIR.
                       test::write_text(game / ".dunmarra-tmp", "a file in the way");
                     },
                     [](const fs::path& game, const fs::path&) {
                       return error_debug(io_at(ENOTDIR, game / ".dunmarra-tmp"));
                     }}),
    [](const auto& info) { return info.param.name; });

TEST_F(SyncGame, FreeSpaceExactlyEnoughPasses) {
  realm_.publish({.files = {{"a.pak", SMALL}, {"Data/b.pak", LARGER}, {"Data/c.pak", SMALL}}});
  SyncOptions options = fast_options();
  // Free space equal to the requirement is enough; only a shortfall fails.
  options.free_space = free_bytes(NEEDED);

  const auto result = sync(options);

  ASSERT_TRUE(result) << error_debug(result.error());
  EXPECT_EQ(result->downloaded, 3u);
}

TEST_F(SyncGame, AFailedFreeSpaceQuerySkipsTheTestSilently) {
  realm_.publish({.files = {{"a.pak", SMALL}}});
  // An errno failure and a throwing query are both treated as "unknown": the run goes on without
  // the test and without any log line.
  for (FreeSpaceQuery query : {FreeSpaceQuery([](const fs::path&) -> std::expected<std::uint64_t, IoError> {
                                 return std::unexpected(IoError::from_errno(EIO));
                               }),
                               FreeSpaceQuery([](const fs::path&) -> std::expected<std::uint64_t, IoError> {
                                 throw std::runtime_error("blocking task failed");
                               })}) {
    // Removing the game folder makes each pass download a.pak again.
    fs::remove_all(game());
    log_.clear();
    SyncOptions options = fast_options();
    options.free_space = query;

    const auto result = sync(options);

    ASSERT_TRUE(result) << error_debug(result.error());
    EXPECT_EQ(result->downloaded, 1u);
    EXPECT_EQ(sync_log().size(), 3u);  // manifest, count, done
  }
}

TEST_F(SyncGame, ManifestFailureChangesNothing) {
  const auto result = sync();  // nothing published

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<Error::Http>());
  // A failed manifest fetch creates neither the game folder nor the index, and the last event
  // still shows the initial phase.
  EXPECT_FALSE(fs::exists(game()));
  EXPECT_FALSE(fs::exists(index_file()));
  EXPECT_EQ(payloads().back(), payload("manifest", "Checking for updates\u2026"));
}

// A repair finds a file damaged behind an unchanged size and time; its object cannot be fetched.
// The next normal run must not trust the old entry: it fetches the file instead of certifying it.
TEST_F(SyncGame, AFailedRepairLeavesTheDamageItFoundToTheNextRun) {
  const RealmRelease release{.version = "1.0.0", .files = {{"Data/a.pak", "original"}, {"b.pak", "intact"}}};
  realm_.publish(release);
  ASSERT_TRUE(sync());
  const fs::path damaged = game() / "Data/a.pak";
  const auto written_at = fs::last_write_time(damaged);
  test::write_text(damaged, "damaged!");
  // "damaged!" has the same 8 bytes as "original", and restoring the modification time leaves the
  // damage visible only to a hash check.
  fs::last_write_time(damaged, written_at);
  realm_.server().respond(test::object_url_path(test::sha256_of("original")), {.status = 404});

  const auto repair = sync(SyncMode::Repair);

  ASSERT_FALSE(repair);
  EXPECT_TRUE(repair.error().is<Error::Http>()) << error_debug(repair.error());
  // The failed repair drops the damaged file's entry while keeping the intact one, so the next run
  // cannot trust it.
  EXPECT_FALSE(index().files.contains("Data/a.pak"));
  EXPECT_TRUE(index().files.contains("b.pak"));

  realm_.publish(release);
  const auto next = sync();

  ASSERT_TRUE(next) << error_debug(next.error());
  // Only the damaged file is fetched; b.pak still matches its entry.
  EXPECT_EQ(next->downloaded, 1u);
  EXPECT_EQ(test::read_text(damaged), "original");
  EXPECT_EQ(index().files.at("Data/a.pak").sha256, test::sha256_of("original"));
}

// ----- a failed object among several ---------------------------------------------------------------

// Eight objects, by ascending sha256: the first fails (503, then 404 once the others are under way),
// the second completes at once, the next five stall after 1,000 bytes, and the last is never
// started, as six run at a time and the failure comes before a slot frees up.
TEST_F(SyncGame, FailedObjectStopsTheOthersLeavesAPartialIndexAndTheNextRunResumes) {
  constexpr std::size_t HELD = 1000;
  std::vector<std::string> contents;
  for (char fill = 'a'; fill < 'a' + 8; ++fill) contents.emplace_back(4000, fill);
  // Ordering by digest makes index i follow the order in which the run starts the objects, which
  // the test depends on.
  std::ranges::sort(contents, {}, [](const std::string& content) { return test::sha256_of(content); });
  const auto sha = [&](std::size_t i) { return test::sha256_of(contents[i]); };
  const auto path_of = [](std::size_t i) { return fmt::format("Data/obj{}.pak", i); };

  RealmRelease release{.version = "3.0.0", .files = {{"current.dat", "already here"}}};
  for (std::size_t i = 0; i < contents.size(); ++i) release.files.push_back({path_of(i), contents[i]});
  realm_.publish(release);
  auto& server = realm_.server();
  // 503 sends object 0 into a retry pause, where the seam below waits; the 404 that follows ends
  // the run.
  server.respond_in_order(test::object_url_path(sha(0)), {{.status = 503}, {.status = 404}});
  // Object 1 has no scripted answer and arrives whole, while objects 2 to 6 stop after HELD bytes.
  for (std::size_t i = 2; i <= 6; ++i) {
    server.respond(test::object_url_path(sha(i)), {.body = contents[i], .stall_in_body = test::BodyStall{.after_bytes = HELD}});
  }
  test::write_text(game() / "current.dat", "already here");
  const Index old{.version = "2.0.0", .channel = "stable", .platform = "win-x64", .server_host = "old.test",
                  .files = {{"legacy.dat", {std::string(64, 'e'), 3, 7}}}};
  ASSERT_TRUE(write_index(old, index_file()));

  std::optional<Index> marker;
  SyncOptions options = fast_options();
  // Reached during object 0's retry, this waits until object 1 is placed and every .part for 2 to
  // 6 holds exactly HELD bytes, then takes the index as it stands: the marker.
  options.download.pause = [&](std::chrono::milliseconds, std::stop_token) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const auto under_way = [&] {
      if (!fs::exists(game() / path_of(1))) return false;
      for (std::size_t i = 2; i <= 6; ++i) {
        std::error_code ec;
        // The error_code form returns a value other than HELD for a missing file, so an unstarted
        // .part counts as not ready.
        if (fs::file_size(temp() / (sha(i) + ".part"), ec) != HELD) return false;
      }
      return true;
    };
    while (!under_way() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    marker = index();
    return true;
  };

  const auto failed = sync(options);

  ASSERT_FALSE(failed);
  EXPECT_EQ(error_debug(failed.error()),
            error_debug(Error::Http{.status = 404, .url = server.url(test::object_url_path(sha(0)))}));
  Index expected_marker = old;
  // The marker is the old index with only the version cleared.
  expected_marker.version = "";
  EXPECT_EQ(marker, expected_marker);
  const Index partial = index();
  EXPECT_EQ(partial.version, "");
  EXPECT_EQ(partial.server_host, "old.test");
  std::vector<std::string> recorded;
  for (const auto& [path, entry] : partial.files) recorded.push_back(path);
  // The partial index keeps legacy.dat from the old index and adds object 1's file and
  // current.dat, which already matched on disk; none of the stalled files appear.
  EXPECT_THAT(recorded, ElementsAre(path_of(1), "current.dat", "legacy.dat"));
  for (std::size_t i = 2; i <= 6; ++i) EXPECT_EQ(fs::file_size(temp() / (sha(i) + ".part")), HELD) << i;
  EXPECT_THAT(realm_.object_requests(), ::testing::Not(::testing::Contains(::testing::HasSubstr(sha(7)))));
  // The abandoned objects end silently: only the failed one speaks.
  for (const auto& entry : log_.entries()) {
    for (std::size_t i = 2; i <= 6; ++i) EXPECT_THAT(entry.message, ::testing::Not(::testing::HasSubstr(sha(i))));
  }

  // The next run, with the server whole again, continues the partial files with Range requests.
  realm_.publish(release);
  const auto requests_before = server.requests().size();

  const auto resumed = sync();

  ASSERT_TRUE(resumed) << error_debug(resumed.error());
  EXPECT_EQ(resumed->downloaded, 7u);  // all but current.dat and the file placed before the failure
  std::map<std::string, std::string> range_by_object;
  const auto requests = server.requests();
  for (std::size_t r = requests_before; r < requests.size(); ++r) {
    if (requests[r].path.starts_with("/objects/")) {
      range_by_object[requests[r].path] = requests[r].header("range").value_or("none");
    }
  }
  // Objects 0 and 7 are fetched whole, objects 2 to 6 resume from byte 1000, and object 1 is not
  // requested again.
  std::map<std::string, std::string> expected_ranges{{test::object_url_path(sha(0)), "none"},
                                                     {test::object_url_path(sha(7)), "none"}};
  for (std::size_t i = 2; i <= 6; ++i) expected_ranges[test::object_url_path(sha(i))] = "bytes=1000-";
  EXPECT_EQ(range_by_object, expected_ranges);
  for (std::size_t i = 0; i < contents.size(); ++i) EXPECT_EQ(test::read_text(game() / path_of(i)), contents[i]) << i;
  EXPECT_EQ(index().version, "3.0.0");
  // Success removes the staging folder together with any .part files.
  EXPECT_FALSE(fs::exists(temp()));
}

// ----- the launcher's end ---------------------------------------------------------------------------

// The launcher ends (its window closed) while the run waits on the network: the run stops at once
// and says why, rather than Offline, after which play would start the installed game. During the
// downloads it keeps what is whole and verified in the partial index and leaves the partial file,
// which the next launcher's run resumes with Range.
TEST_F(SyncGame, TheLaunchersEndStopsTheRunWhereItWaitsAndTheNextRunResumes) {
  constexpr std::size_t HELD = 1000;
  const std::string whole = "small and whole";
  const std::string large(40000, 'L');
  const RealmRelease release{.version = "4.0.0", .files = {{"Data/small.pak", whole}, {"Data/large.pak", large}}};
  realm_.publish(release);
  auto& server = realm_.server();
  const fs::path part = temp() / (test::sha256_of(large) + ".part");
  // The error every stopped run must return in place of Offline.
  const Error stopped = Error::Other{std::string(DOWNLOADS_STOPPED_TEXT)};

  struct Case {
    std::string name;
    std::string held_path;  // the request that never ends
    test::ScriptedResponse held;
    std::function<bool()> waiting;  // true once the run waits there
  };
  // The manifest request stalls before its headers until it is stopped; the object request stalls
  // after HELD bytes, once small.pak has already been placed.
  const Case cases[] = {
      {"the manifest", "/stable/win-x64/manifest.json", {.stall_before_head = test::UNTIL_STOPPED},
       [&] { return std::ranges::any_of(server.requests(), [](const auto& r) { return r.path.ends_with("manifest.json"); }); }},
      {"an object", test::object_url_path(test::sha256_of(large)),
       {.body = large, .stall_in_body = test::BodyStall{.after_bytes = HELD}},
       [&] {
         std::error_code absent;
         return fs::file_size(part, absent) == HELD && fs::exists(game() / "Data/small.pak");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    realm_.publish(release);
    server.respond(c.held_path, c.held);
    // A fresh state for each case brings a new closing stop source, since the previous case
    // already requested a stop.
    auto state = realm_.make_state(root_);
    // Starting as Offline means a run that returns anything else, or Offline itself, fails the
    // comparison with the stopped error.
    std::expected<UpdateResult, Error> result = std::unexpected(Error::Offline{});
    std::jthread run([&] { result = sync_game(app_, state->http, *state, "stable", SyncMode::Normal, fast_options()); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!c.waiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(c.waiting());

    // The run is blocked inside a request; only the closing stop request can end it.
    state->closing.request_stop();
    run.join();

    ASSERT_FALSE(result);
    EXPECT_EQ(error_debug(result.error()), error_debug(stopped));
  }
  // After the object case, the .part file still holds the HELD bytes it received.
  EXPECT_EQ(fs::file_size(part), HELD);
  EXPECT_EQ(index().version, "");
  EXPECT_EQ(index().files.count("Data/small.pak"), 1u);

  realm_.publish(release);
  const auto requests_before = server.requests().size();
  const auto resumed = sync();
  ASSERT_TRUE(resumed) << error_debug(resumed.error());
  std::vector<std::string> ranges;
  const auto requests = server.requests();
  for (std::size_t r = requests_before; r < requests.size(); ++r) {
    if (requests[r].path.starts_with("/objects/")) ranges.push_back(requests[r].header("range").value_or("none"));
  }
  // Exactly one object request is made, and it resumes the large file from byte 1000; small.pak is
  // not fetched again.
  EXPECT_THAT(ranges, ElementsAre(fmt::format("bytes={}-", HELD)));
  EXPECT_EQ(test::read_text(game() / "Data/large.pak"), large);
}

}  // namespace
}  // namespace dunmarra
