/*
 * Tests the last step of a sync. remove_stale_files deletes files that the old index or the
 * manifest's removed list names but the new manifest no longer lists. provide_option_ini copies
 * Option.ini.default to Option.ini when there is no Option.ini. finish_sync runs these steps
 * together with writing Server.ini and the new index. Helpers build manifests and indexes from
 * plain path lists, and LogCapture records log lines so each test can check exactly which removals
 * and warnings were reported under the sync target.
 */
#include "update/sync/finish.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/log.h"
#include "support/log_capture.h"
#include "support/planted.h"
#include "support/temp_folder.h"
#include "update/sync/finish_option_ini.h"
#include "update/sync/server_ini.h"

namespace dunmarra {
namespace {

namespace fs = std::filesystem;
using test::LogEntry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Placeholder digest shared by every entry the helpers build, so manifests and indexes differ only
// in their paths.
const std::string SHA(64, 'a');

// Every file gets size 1 and SHA. The version, server host and name set here are what finish_sync
// is expected to put into the new index and into the result.
Manifest manifest_of(std::vector<std::string> paths, std::vector<std::string> removed = {}) {
  Manifest manifest{.version = "2.0.0", .server = {.host = "login.realm.test", .name = "Realm"}};
  for (auto& path : paths) manifest.files.push_back({.path = std::move(path), .size = 1, .sha256 = SHA});
  manifest.removed = std::move(removed);
  return manifest;
}

// The old index's version and server host differ from the manifest's. This lets CommitsTheRun show
// that the written index takes those fields from the manifest, takes its channel from the request,
// and keeps this platform.
Index index_of(std::vector<std::string> paths) {
  Index index{.version = "1.0.0", .channel = "stable", .platform = "win-x64", .server_host = "old.test"};
  for (auto& path : paths) index.files[std::move(path)] = Entry{.sha256 = SHA, .size = 1, .mtime = 1};
  return index;
}

// An expected log entry under the sync target, in the shape that LogCapture records.
LogEntry sync_line(std::string level, std::string message) {
  return LogEntry{std::move(level), std::string(log::target::SYNC), std::move(message)};
}

// ----- removal of stale files ---------------------------------------------------------------------

struct RemovalCase {
  std::string name;
  std::vector<std::string> on_disk;      // files below the root ("Game/…" is inside the game folder)
  std::vector<std::string> folders;      // empty folders below the root
  std::vector<std::string> manifest;     // the new manifest's files
  std::vector<std::string> removed;      // its removed list
  std::vector<std::string> indexed;      // the old index's paths
  std::vector<std::string> gone;         // paths below the root that no longer exist afterwards
  // The number of files remove_stale_files should report. Pruned folders are not counted:
  // dropped_file_and_its_emptied_folders has three paths gone and a count of 1.
  std::uint64_t count = 0;
};

class RemoveStaleFiles : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemoveStaleFiles, FollowsTheRules) {
  const RemovalCase& c = GetParam();
  test::TempFolder root;
  const fs::path game = root / "Game";
  fs::create_directories(game);
  // Files are written relative to the root, not the game folder, so an entry outside Game such as
  // outside.txt can show that nothing outside the game folder is removed.
  for (const auto& file : c.on_disk) test::write_text(root / file, "x");
  for (const auto& folder : c.folders) fs::create_directories(root / folder);
  test::LogCapture log;

  const auto count = remove_stale_files(game, manifest_of(c.manifest, c.removed), index_of(c.indexed));

  EXPECT_EQ(count, c.count);
  std::vector<LogEntry> expected_log;
  // Only files that were on disk produce a "removed" log line; pruned folders and paths that never
  // existed vanish silently.
  for (const auto& path : c.gone) {
    if (!fs::is_directory(root / path) && std::ranges::find(c.on_disk, path) != c.on_disk.end()) {
      expected_log.push_back(sync_line("INFO", fmt::format("removed {}", (root / path).string())));
    }
  }
  EXPECT_THAT(log.entries_for(log::target::SYNC), ElementsAreArray(expected_log));
  for (const auto& file : c.on_disk) {
    const bool should_be_gone = std::ranges::find(c.gone, file) != c.gone.end();
    // symlink_status makes a link count as present by itself, whatever its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(root / file)), !should_be_gone) << file;
  }
  for (const auto& folder : c.gone) EXPECT_FALSE(fs::exists(root / folder)) << folder;
  // The game folder itself must survive, even when pruning empties it.
  EXPECT_TRUE(fs::is_directory(game));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RemoveStaleFiles,
    ::testing::Values(
        RemovalCase{.name = "dropped_file_and_its_emptied_folders",
                    .on_disk = {"Game/Old/Deep/x.dat", "Game/keep.dat"},
                    .manifest = {"keep.dat"},
                    .indexed = {"Old/Deep/x.dat", "keep.dat"},
                    .gone = {"Game/Old/Deep/x.dat", "Game/Old/Deep", "Game/Old"},
                    .count = 1},
        RemovalCase{.name = "pruning_stops_at_a_folder_still_in_use",
                    .on_disk = {"Game/Data/old.pak", "Game/Data/new.pak"},
                    .manifest = {"Data/new.pak"},
                    .indexed = {"Data/old.pak"},
                    .gone = {"Game/Data/old.pak"},
                    .count = 1},
        RemovalCase{.name = "removed_and_indexed_counts_once",
                    .on_disk = {"Game/a.dll"},
                    .removed = {"a.dll"},
                    .indexed = {"a.dll"},
                    .gone = {"Game/a.dll"},
                    .count = 1},
        RemovalCase{.name = "listed_in_another_letter_case_is_kept",
                    .on_disk = {"Game/Data/Music.pak"},
                    .manifest = {"data/MUSIC.pak"},
                    .removed = {"Data/Music.pak"},
                    .indexed = {"Data/Music.pak"}},
        RemovalCase{.name = "player_files_and_climbing_paths_are_kept",
                    .on_disk = {"Game/Option.ini", "Game/Server.ini", "outside.txt"},
                    .removed = {"option.INI", "SERVER.ini", "../outside.txt", "Game/../../outside.txt"}},
        RemovalCase{.name = "a_folder_is_kept",
                    .on_disk = {"Game/Maps/inside.map"},
                    .folders = {"Game/Empty"},
                    .removed = {"Maps", "Empty"}},
        RemovalCase{.name = "nothing_there_is_silent",
                    .removed = {"never/was.here"},
                    .indexed = {"gone.too"}},
        RemovalCase{.name = "unnamed_files_are_never_touched",
                    .on_disk = {"Game/Log.txt", "Game/Screenshots/1.png", "Game/old.dat"},
                    .indexed = {"old.dat"},
                    .gone = {"Game/old.dat"},
                    .count = 1}),
    [](const auto& info) { return info.param.name; });

// The index names a file link, a folder link, and a path through the folder link. Only the two
// links are removed and counted, and their targets outside Game keep their content.
TEST(RemoveStaleFilesLinks, RemovesTheLinkNeverWhatItNames) {
  test::TempFolder root;
  const fs::path game = root / "Game";
  test::write_text(root / "precious.txt", "keep me");
  fs::create_directories(root / "precious-folder");
  test::write_text(root / "precious-folder/inside.txt", "keep me too");
  fs::create_directories(game / "Links");
  fs::create_symlink(root / "precious.txt", game / "Links/file-link");
  fs::create_directory_symlink(root / "precious-folder", game / "Links/folder-link");

  const auto count =
      remove_stale_files(game, manifest_of({}), index_of({"Links/file-link", "Links/folder-link", "Links/folder-link/inside.txt"}));

  // The folder link is removed as a link, so the path through it finds nothing afterwards.
  EXPECT_EQ(count, 2u);
  // Links is gone too: once both links are removed, the emptied folder is pruned.
  EXPECT_FALSE(fs::exists(game / "Links"));
  EXPECT_EQ(test::read_text(root / "precious.txt"), "keep me");
  EXPECT_EQ(test::read_text(root / "precious-folder/inside.txt"), "keep me too");
}

TEST(RemoveStaleFilesLinks, NeverRemovesThroughAFolderLink) {
  test::TempFolder root;
  const fs::path game = root / "Game";
  test::write_text(root / "elsewhere/photo.png", "keep me");
  fs::create_directories(game / "Data");
  fs::create_directory_symlink(root / "elsewhere", game / "Data/Shots");
  test::LogCapture log;

  // Named before the link itself could be removed: the path through it must not reach elsewhere.
  const auto count =
      remove_stale_files(game, manifest_of({}, {"Data/Shots/photo.png"}), index_of({"Data/Shots/photo.png"}));

  // A count of 0 and no log line show that the path through Shots is refused outright rather than
  // removed and reported.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(test::read_text(root / "elsewhere/photo.png"), "keep me");
  EXPECT_THAT(log.entries_for(log::target::SYNC), IsEmpty());
}

TEST(RemoveStaleFilesFailure, WarnsAndDoesNotCount) {
  test::TempFolder root;
  const fs::path game = root / "Game";
  test::write_text(game / "Data/in-use.dll", "x");
  test::write_text(game / "Data/stale.dll", "x");
  test::LogCapture log;
  // Passed as the fourth argument, this remover fails with EBUSY for in-use.dll and unlinks every
  // other file as usual.
  const auto refuse_in_use = [](const fs::path& path) -> std::expected<void, IoError> {
    if (path.filename() == "in-use.dll") return std::unexpected(IoError::from_errno(EBUSY));
    return unlink_file(path);
  };

  const auto count = remove_stale_files(game, manifest_of({}), index_of({"Data/in-use.dll", "Data/stale.dll"}),
                                        refuse_in_use);

  // A failed removal is warned about and not counted, and the run goes on to the next file; the
  // log shows in-use.dll handled before stale.dll.
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(fs::exists(game / "Data/in-use.dll"));
  EXPECT_THAT(log.entries_for(log::target::SYNC),
              ElementsAre(sync_line("WARN", fmt::format("could not remove {}: {}", (game / "Data/in-use.dll").string(),
                                                        IoError::from_errno(EBUSY).display())),
                          sync_line("INFO", fmt::format("removed {}", (game / "Data/stale.dll").string()))));
}

// ----- Option.ini from its default ----------------------------------------------------------------

struct OptionIniCase {
  std::string name;
  std::function<void(const fs::path& game)> arrange;
  std::string option_ini;  // Option.ini's content afterwards ("" = none or unreadable)
  // Whether exactly one warning about creating Option.ini is expected.
  bool warns = false;
};

class ProvideOptionIni : public ::testing::TestWithParam<OptionIniCase> {};

TEST_P(ProvideOptionIni, CopiesTheDefaultOnlyWhenThereIsNoOptionIni) {
  const OptionIniCase& c = GetParam();
  test::TempFolder root;
  const fs::path game = root / "Game";
  fs::create_directories(game);
  c.arrange(game);
  test::LogCapture log;

  provide_option_ini(game);

  EXPECT_EQ(test::read_text(game / OPTION_INI_NAME), c.option_ini);
  // The temporary copy name must never be left behind, whichever case ran.
  EXPECT_FALSE(fs::exists(game / OPTION_INI_COPY_NAME));
  // The warning carries the OS error text produced by reading a folder as the default.
  if (c.warns) {
    EXPECT_THAT(log.entries_for(log::target::SYNC),
                ElementsAre(sync_line("WARN", "could not create Option.ini: Is a directory (os error 21)")));
  } else {
    EXPECT_THAT(log.entries_for(log::target::SYNC), IsEmpty());
  }
}

// The default's CRLF line ends must come through byte for byte. unreadable_default_warns puts a
// folder at Option.ini.default, which cannot be read as a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProvideOptionIni,
    ::testing::Values(
        OptionIniCase{"missing_gets_the_default",
                      [](const fs::path& game) { test::write_text(game / "Option.ini.default", "[Video]\r\nWidth=800\r\n"); },
                      "[Video]\r\nWidth=800\r\n"},
        OptionIniCase{"the_players_file_is_kept",
                      [](const fs::path& game) {
                        test::write_text(game / "Option.ini.default", "default");
                        test::write_text(game / "Option.ini", "player");
                      },
                      "player"},
        OptionIniCase{"no_default_no_file", [](const fs::path&) {}, ""},
        OptionIniCase{"unreadable_default_warns",
                      [](const fs::path& game) { fs::create_directories(game / "Option.ini.default"); }, "", true}),
    [](const auto& info) { return info.param.name; });

// Something planted at the copy's own name is removed, never written through or waited on: the
// copy is a new file of the launcher's.
TEST(ProvideOptionIniPlanted, TheCopyIsANewFileWhateverIsAtItsName) {
  // Three things a copy could be led through: a FIFO with no reader, where opening it for writing
  // would wait, and a hard link or a symbolic link to a file outside the game folder.
  const std::vector<test::Planted> planted{test::fifo_nobody_reads(), test::hard_link_to_victim(),
                                          test::symbolic_link_to_victim()};
  for (const test::Planted& p : planted) {
    SCOPED_TRACE(p.name);
    test::TempFolder root;
    const fs::path game = root / "Game";
    test::write_text(game / "Option.ini.default", "[Video]\r\nWidth=800\r\n");
    test::write_text(root / "victim", "the player's");
    // Each one is planted at OPTION_INI_COPY_NAME inside the game folder, with root/victim as the
    // file a link would reach.
    p.plant(game / OPTION_INI_COPY_NAME, root / "victim");
    test::LogCapture log;

    // A false result means the call did not return within the limit, which here can only come from
    // waiting on the FIFO; the case is failed and the rest of this iteration is skipped.
    if (!test::within_limit_or_release(game / OPTION_INI_COPY_NAME, [&] { provide_option_ini(game); return true; })) {
      ADD_FAILURE() << "the copy waits on the FIFO";
      continue;
    }

    EXPECT_EQ(test::read_text(game / OPTION_INI_NAME), "[Video]\r\nWidth=800\r\n");
    // Option.ini must be a regular file with a single link, so it is neither the planted symlink
    // nor a second name for victim.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(game / OPTION_INI_NAME)));
    EXPECT_EQ(fs::hard_link_count(game / OPTION_INI_NAME), 1u);
    EXPECT_EQ(test::read_text(root / "victim"), "the player's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / OPTION_INI_COPY_NAME)));
    EXPECT_THAT(log.entries_for(log::target::SYNC), IsEmpty());
  }
}

// The name is taken at the moment of creation (here by a dangling link, which the first look does
// not see as a file, just as it would not see a save of the settings dialog racing the sync): the
// copy must not replace it.
TEST(ProvideOptionIniRace, LeavesTheNameTakenAtCreation) {
  // A dangling link at Option.ini is not a file to an existence check that follows links, yet the
  // name is taken. The copy must therefore create its file without replacing the link.
  test::TempFolder root;
  const fs::path game = root / "Game";
  test::write_text(game / "Option.ini.default", "default");
  fs::create_symlink(game / "nowhere.ini", game / "Option.ini");

  provide_option_ini(game);

  EXPECT_TRUE(fs::is_symlink(game / "Option.ini"));
  EXPECT_EQ(fs::read_symlink(game / "Option.ini"), game / "nowhere.ini");
  EXPECT_FALSE(fs::exists(game / OPTION_INI_COPY_NAME));
}

// ----- the whole step -----------------------------------------------------------------------------

class FinishSync : public ::testing::Test {
 protected:
  // Every FinishSync test starts with the game folder and a leftover .part file in the temp
  // folder. Success then shows as the temp folder's removal, and an early failure as the .part
  // file surviving.
  FinishSync() {
    fs::create_directories(game_);
    test::write_text(temp_ / "abc.part", "left over");
  }

  // downloaded passes through into UpdateResult, and website_base ends up in the text of
  // Server.ini.
  std::expected<UpdateResult, Error> finish(std::uint64_t downloaded = 0) {
    return finish_sync({.manifest = manifest_,
                        .old_index = old_index_,
                        .new_files = new_files_,
                        .channel = "test",
                        .game_dir = game_,
                        .data_dir = data_,
                        .temp_dir = temp_,
                        .website_base = "https://dunmarra.test",
                        .downloaded = downloaded},
                       progress_);
  }

  // Reads the phase text under the lock that progress_.texts guards.
  std::string phase() { return progress_.texts.lock()->phase; }

  test::TempFolder root_;
  const fs::path game_ = root_ / "Game";
  const fs::path data_ = root_ / "Data";
  const fs::path temp_ = game_ / ".dunmarra-tmp";
  // The manifest no longer lists the old index's Data/stale.pak and names old.dll as removed, so a
  // full run removes both files.
  Manifest manifest_ = manifest_of({"game.exe", "Data/a.pak"}, {"old.dll"});
  Index old_index_ = index_of({"game.exe", "Data/stale.pak"});
  // The entries that should become the new index's files. Their mtimes, 10 and 20, differ from the
  // old index's 1.
  std::map<std::string, Entry> new_files_{{"Data/a.pak", {SHA, 1, 10}}, {"game.exe", {SHA, 1, 20}}};
  ProgressState progress_;
  test::LogCapture log_;
};

TEST_F(FinishSync, CommitsTheRun) {
  manifest_.server.registerUrl = "https://realm.test/join";
  // files[0] is game.exe. With exec set, its mode 0640 must become 0750, which adds execute for
  // owner and group, the two that can read it.
  manifest_.files[0].exec = true;
  test::write_text(game_ / "game.exe", "x");
  fs::permissions(game_ / "game.exe", fs::perms(0640));
  test::write_text(game_ / "Data/a.pak", "x");
  test::write_text(game_ / "Data/stale.pak", "x");
  test::write_text(game_ / "old.dll", "x");
  test::write_text(game_ / "Option.ini.default", "defaults");
  // An existing old index, which the run must replace.
  ASSERT_TRUE(write_index(old_index_, index_path(data_)));

  const auto result = finish(3);

  ASSERT_TRUE(result) << error_debug(result.error());
  // removed is 2: old.dll from the removed list and Data/stale.pak from the old index.
  EXPECT_EQ(*result, (UpdateResult{.version = "2.0.0", .serverName = "Realm", .downloaded = 3, .removed = 2}));
  EXPECT_EQ(read_index(index_path(data_)), (Index{.version = "2.0.0", .channel = "test", .platform = "win-x64",
                                                  .server_host = "login.realm.test", .files = new_files_}));
  EXPECT_EQ(test::read_text(game_ / "Server.ini"), server_ini_text(manifest_.server, "https://dunmarra.test"));
  EXPECT_EQ(test::read_text(game_ / "Option.ini"), "defaults");
  EXPECT_FALSE(fs::exists(temp_));
  EXPECT_FALSE(fs::exists(game_ / "old.dll"));
  EXPECT_FALSE(fs::exists(game_ / "Data/stale.pak"));
  EXPECT_EQ(fs::status(game_ / "game.exe").permissions(), fs::perms(0750));
  EXPECT_EQ(phase(), "done");
  EXPECT_EQ(progress_.generation.load(), 2u);  // finishing, then done
  // The log shows old.dll before Data/stale.pak, followed by the summary line with the counts.
  EXPECT_THAT(log_.entries_for(log::target::SYNC),
              ElementsAre(sync_line("INFO", fmt::format("removed {}", (game_ / "old.dll").string())),
                          sync_line("INFO", fmt::format("removed {}", (game_ / "Data/stale.pak").string())),
                          sync_line("INFO", "sync done: version 2.0.0, 3 downloaded, 2 removed")));
}

TEST_F(FinishSync, ServerIniFailureEndsTheRunBeforeTheIndex) {
  ASSERT_TRUE(write_index(old_index_, index_path(data_)));
  test::write_text(game_ / "Option.ini.default", "defaults");
  // A folder at Server.ini.tmp makes writing Server.ini fail, and the error names that path.
  fs::create_directories(game_ / "Server.ini.tmp");

  const auto result = finish();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().get_if<Error::Io>()->path, (game_ / "Server.ini.tmp").string());
  // The old index, the missing Option.ini and the surviving .part file show that the run stopped
  // before writing the index, providing Option.ini and cleaning up; the phase stays at finishing.
  EXPECT_EQ(read_index(index_path(data_)), old_index_);
  EXPECT_FALSE(fs::exists(game_ / "Option.ini"));
  EXPECT_TRUE(fs::exists(temp_ / "abc.part"));
  EXPECT_EQ(phase(), "finishing");
}

TEST_F(FinishSync, IndexFailureIsIoWithTheIndexPath) {
  // A non-empty folder at the index path stands in the way of writing the index file.
  fs::create_directories(index_path(data_) / "in-the-way");

  const auto result = finish();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().get_if<Error::Io>()->path, index_path(data_).string());
  EXPECT_EQ(phase(), "finishing");
  // Server.ini exists, so it was written before the index write failed.
  EXPECT_TRUE(fs::exists(game_ / "Server.ini"));
}

}  // namespace
}  // namespace dunmarra
