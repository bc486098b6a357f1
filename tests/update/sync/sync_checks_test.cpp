/*
 * Tests check_game_files, which joins each manifest path onto the game folder, runs an injected
 * check for every file on worker threads, and sorts the results into `current` entries and a
 * `to_download` list, counting every check into a ProgressState. Each check receives the old index
 * entry stored under exactly the same path text, along with the repair flag. An unsafe path is
 * refused before any check runs. When a check fails or throws, the other checks still run and the
 * first failure to finish is returned; a throw is reported as "check task failed: " followed by
 * its message. The optional last argument sets the number of workers.
 */
#include "update/sync/sync_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace dunmarra {
namespace {

// Files made here all share one 64-character digest text and a false last field, so only path and
// size tell them apart.
ManifestFile file(std::string path, std::uint64_t size) {
  return ManifestFile{std::move(path), size, std::string(64, 'a'), false};
}

// Holds references into files, so the vector passed in must outlive the result.
std::vector<ManifestFileRef> refs(const std::vector<ManifestFile>& files) { return {files.begin(), files.end()}; }

// Gives a readable marker when the error is not Other, so a failed comparison shows what came
// back.
std::string other_text(const Error& error) {
  const auto* other = error.get_if<Error::Other>();
  return other ? other->text : "(not Other)";
}

TEST(CheckGameFiles, JoinsEachPathOntoTheGameFolderAsOperatorSlashWould) {
  const std::vector<ManifestFile> files{file("a.txt", 1), file("Data/sub/b.pak", 2)};
  // The bases cover a trailing slash, a relative folder and an empty path; each expected path is
  // built with operator/ on the same base. Checks may run on several threads, so seen is written
  // under the mutex and sorted before comparing.
  for (const std::string base : {"/games/realm", "/games/realm/", "relative/dir", ""}) {
    std::mutex lock;
    std::vector<std::string> seen;
    ProgressState progress;
    const auto checked = check_game_files(
        base, refs(files), Index{}, false, progress,
        [&](const std::filesystem::path& path, const ManifestFile&, const std::optional<Entry>&, bool) {
          std::lock_guard guard(lock);
          seen.push_back(path.native());
          // A default LocalFileState sends the file to to_download, as the next test shows.
          return std::expected<LocalFileState, Error>(LocalFileState{});
        });
    ASSERT_TRUE(checked) << base;
    std::ranges::sort(seen);
    const std::filesystem::path game(base);
    EXPECT_EQ(seen, (std::vector<std::string>{(game / "Data/sub/b.pak").native(), (game / "a.txt").native()})) << base;
  }
}

TEST(CheckGameFiles, SortsFilesIntoCurrentAndToDownloadAndCountsEachCheck) {
  const std::vector<ManifestFile> files{file("keep", 10), file("fetch", 20), file("cached", 30)};
  Index old_index;
  old_index.files["cached"] = Entry{std::string(64, 'c'), 30, 7};
  // The lookup is case-sensitive, so "keep" finds nothing and its check receives nullopt.
  old_index.files["Keep"] = Entry{std::string(64, 'k'), 10, 8};  // another path text: not this file's entry
  ProgressState progress;
  std::mutex lock;
  std::map<std::string, std::optional<Entry>> cached_seen;

  const auto checked = check_game_files(
      "/g", refs(files), old_index, true, progress,
      [&](const std::filesystem::path&, const ManifestFile& f, const std::optional<Entry>& cached, bool repair) {
        EXPECT_TRUE(repair);
        {
          std::lock_guard guard(lock);
          cached_seen[f.path] = cached;
        }
        if (f.path == "fetch") return std::expected<LocalFileState, Error>(LocalFileState{});
        // Returning an Entry marks the file current; the entry is stored under the file's path
        // exactly as returned.
        return std::expected<LocalFileState, Error>(Entry{f.sha256, f.size, 1});
      });

  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->current.size(), 2u);
  EXPECT_EQ(checked->current.at("keep"), (Entry{std::string(64, 'a'), 10, 1}));
  ASSERT_EQ(checked->to_download.size(), 1u);
  EXPECT_EQ(checked->to_download[0].get().path, "fetch");
  EXPECT_EQ(cached_seen.at("cached"), old_index.files.at("cached"));
  EXPECT_EQ(cached_seen.at("keep"), std::nullopt);
  // Every check is counted, including the one headed for download: 3 files and 10 + 20 + 30 = 60
  // bytes.
  EXPECT_EQ(progress.filesDone.load(), 3u);
  EXPECT_EQ(progress.bytesDone.load(), 60u);
}

TEST(CheckGameFiles, EveryFileIsCheckedAndTheFirstFailureInFinishingOrderWins) {
  const std::vector<ManifestFile> files{file("ok", 1), file("bad1", 2), file("throws", 4), file("bad2", 8)};
  ProgressState progress;
  std::vector<std::string> order;
  // One worker: finishing order is manifest order.
  const auto checked = check_game_files(
      "/g", refs(files), Index{}, false, progress,
      [&](const std::filesystem::path&, const ManifestFile& f, const std::optional<Entry>&,
          bool) -> std::expected<LocalFileState, Error> {
        order.push_back(f.path);
        if (f.path == "throws") throw std::runtime_error("disk on fire");
        if (f.path.starts_with("bad")) return std::unexpected(Error(Error::Other{"failed " + f.path}));
        return LocalFileState{};
      },
      1);

  ASSERT_FALSE(checked);
  EXPECT_EQ(other_text(checked.error()), "failed bad1");
  EXPECT_EQ(order, (std::vector<std::string>{"ok", "bad1", "throws", "bad2"}));
  // A check that throws counts nothing; failed checks that returned still count.
  EXPECT_EQ(progress.filesDone.load(), 3u);
  // ok, bad1 and bad2 give 1 + 2 + 8 = 11 bytes; the 4 bytes of "throws" are never added.
  EXPECT_EQ(progress.bytesDone.load(), 11u);
}

TEST(CheckGameFiles, AThrowingCheckFailsAsCheckTaskFailed) {
  const std::vector<ManifestFile> files{file("a", 1)};
  ProgressState progress;
  const auto checked = check_game_files(
      "/g", refs(files), Index{}, false, progress,
      [](const std::filesystem::path&, const ManifestFile&, const std::optional<Entry>&,
         bool) -> std::expected<LocalFileState, Error> { throw std::runtime_error("no stat today"); });
  ASSERT_FALSE(checked);
  // The message is the fixed prefix followed by the exception's what() text.
  EXPECT_EQ(other_text(checked.error()), "check task failed: no stat today");
}

TEST(CheckGameFiles, AnUnsafePathIsRefusedWithoutCallingTheCheck) {
  // The path climbs out of the game folder, so it is rejected before any check runs.
  const std::vector<ManifestFile> files{file("../escape", 1)};
  ProgressState progress;
  bool called = false;
  const auto checked = check_game_files(
      "/g", refs(files), Index{}, false, progress,
      [&](const std::filesystem::path&, const ManifestFile&, const std::optional<Entry>&, bool) {
        called = true;
        return std::expected<LocalFileState, Error>(LocalFileState{});
      });
  ASSERT_FALSE(checked);
  EXPECT_EQ(other_text(checked.error()), "unsafe manifest path ../escape");
  EXPECT_FALSE(called);
}

TEST(CheckGameFiles, ManyFilesOnManyWorkersAreEachCheckedOnce) {
  std::vector<ManifestFile> files;
  // Paths ending in '7' are f7, f17 and so on up to f497, one in every ten, so 50 go to download.
  // With current being a map, a sum of 500 and a file count of 500 show that each file was checked
  // and counted once across the 8 workers.
  for (int i = 0; i < 500; ++i) files.push_back(file("f" + std::to_string(i), 1));
  ProgressState progress;
  const auto checked = check_game_files(
      "/g", refs(files), Index{}, false, progress,
      [](const std::filesystem::path&, const ManifestFile& f, const std::optional<Entry>&,
         bool) -> std::expected<LocalFileState, Error> {
        if (f.path.ends_with('7')) return LocalFileState{};
        return Entry{f.sha256, f.size, 1};
      },
      8);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->current.size() + checked->to_download.size(), 500u);
  EXPECT_EQ(checked->to_download.size(), 50u);
  EXPECT_EQ(progress.filesDone.load(), 500u);
}

}  // namespace
}  // namespace dunmarra
