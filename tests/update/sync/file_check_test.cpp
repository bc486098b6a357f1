/*
 * Tests check_local_file, which looks at a file on disk, its manifest entry and an optional cached
 * index entry, and decides whether the file is current (it returns an Entry) or needs a download
 * (it returns nullopt). The file also tests the sha256 helpers and free_disk_space. Files are
 * written with put, which pins their modification time to KNOWN_MTIME so that a cached entry can
 * match exactly. The table-driven test builds each case in a new temporary folder, so cases share
 * no disk state. Other tests cover hashing across buffer boundaries, continuing an unfinished
 * digest, and the errors of opening.
 */
#include "update/sync/file_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include "support/temp_folder.h"
#include "update/digest/file_check_hash.h"

namespace dunmarra {
namespace {

using test::TempFolder;
using test::write_text;

// Nanosecond timestamp. put splits it into whole seconds (KNOWN_MTIME / 1'000'000'000) and the
// nanosecond remainder, and the current cases expect check_local_file to report it back as this
// one combined number.
constexpr std::uint64_t KNOWN_MTIME = 1'700'000'000'123'456'789;
// RIGHT and DAMAGED have equal length, so a size check alone cannot tell them apart; only hashing,
// or trusting a cached entry, decides between them.
const std::string RIGHT = "the expected content of a game file";
const std::string DAMAGED = "THE EXPECTED CONTENT OF A GAME FILE";  // same size, other bytes

// Sets both the access time and the modification time to the same value. Flag 0 makes utimensat
// follow a symlink at path. Because this helper returns void, a failing ASSERT_EQ returns only
// from the helper, not from the test.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Writes the bytes first and sets the time second; in the other order the write would move the
// modification time away from KNOWN_MTIME.
void put(const std::filesystem::path& path, std::string_view bytes) {
  write_text(path, bytes);
  set_mtime(path, KNOWN_MTIME / 1'000'000'000, KNOWN_MTIME % 1'000'000'000);
}

TEST(CheckLocalFile, decides_between_current_and_needs_download) {
  const std::string right_sha = sha256_hex(RIGHT);
  const ManifestFile manifest_file{"Data/a.pak", RIGHT.size(), right_sha, false};
  // The entry that check_local_file should return for a current file: the manifest's digest and
  // size with KNOWN_MTIME. Every current case compares its result against it.
  const Entry matching{right_sha, RIGHT.size(), KNOWN_MTIME};
  using Make = std::function<void(const std::filesystem::path&)>;
  // One table row. make prepares the path or leaves it missing, cached is the index entry offered,
  // repair forces hashing, and current says whether the result should be matching rather than
  // nullopt.
  struct Case {
    const char* name;
    Make make;
    std::optional<Entry> cached;
    bool repair;
    bool current;
  };
  // Creates nothing, so the path stays absent.
  const Make missing = [](const auto&) {};
  const Make good = [](const auto& path) { put(path, RIGHT); };
  const Make damaged = [](const auto& path) { put(path, DAMAGED); };
  const Case cases[] = {
      {"missing file", missing, std::nullopt, false, false},
      {"folder in its place", [](const auto& path) { std::filesystem::create_directories(path); }, matching, false,
       false},
      {"one byte short, even with a matching entry", [](const auto& path) { put(path, RIGHT.substr(1)); }, matching,
       false, false},
      {"right content, no entry: hashed", good, std::nullopt, false, true},
      {"damaged content, no entry: hashed", damaged, std::nullopt, false, false},
      // The fast path trusts the entry without reading: a damaged file passes, which proves no read.
      {"matching entry: trusted without reading", damaged, matching, false, true},
      {"matching entry in repair mode: hashed", damaged, matching, true, false},
      {"right content in repair mode", good, matching, true, true},
      {"entry with another time: hashed", damaged, Entry{right_sha, RIGHT.size(), KNOWN_MTIME + 1}, false, false},
      {"entry with another sha256: hashed", damaged, Entry{std::string(64, 'f'), RIGHT.size(), KNOWN_MTIME}, false,
       false},
      {"entry with another size: hashed", damaged, Entry{right_sha, RIGHT.size() + 1, KNOWN_MTIME}, false, false},
      {"time before 1970 never takes the fast path",
       [](const auto& path) {
         // Written with plain write_text because put would pin KNOWN_MTIME. The time is then set
         // to a negative second count, and with DAMAGED content the nullopt result shows that the
         // cached entry with mtime 0 was not trusted.
         write_text(path, DAMAGED);
         set_mtime(path, -100, 0);
       },
       Entry{right_sha, RIGHT.size(), 0}, false, false},
      {"link to the right content",
       [](const auto& path) {
         // The target sits beside the link in Data, and the link's relative name resolves against
         // that same folder.
         put(path.parent_path() / "real.pak", RIGHT);
         std::filesystem::create_symlink("real.pak", path);
       },
       std::nullopt, false, true},
      {"dangling link", [](const auto& path) { std::filesystem::create_symlink("nowhere.pak", path); }, matching,
       false, false},
  };
  // Each case gets its own TempFolder, so a folder or link made by one case cannot affect the
  // next.
  for (const Case& c : cases) {
    TempFolder folder;
    const auto path = folder / "Data" / "a.pak";
    std::filesystem::create_directories(path.parent_path());
    c.make(path);
    auto checked = check_local_file(path, manifest_file, c.cached, c.repair);
    // The outer expected must hold a decision in every case, even when a folder or a dangling link
    // sits at the path.
    ASSERT_TRUE(checked) << c.name;
    if (c.current) {
      EXPECT_EQ(*checked, matching) << c.name;
    } else {
      EXPECT_EQ(*checked, std::nullopt) << c.name;
    }
  }
}

// The file's time differs from the cached entry's, so the file is hashed. Its content still
// matches, so the returned entry carries the new time: 1'800'000'000 seconds and 5 nanoseconds
// combine to 1'800'000'000'000'000'005.
TEST(CheckLocalFile, records_the_new_time_of_a_touched_file_that_still_matches) {
  TempFolder folder;
  const auto path = folder / "a.pak";
  put(path, RIGHT);
  set_mtime(path, 1'800'000'000, 5);
  const ManifestFile manifest_file{"a.pak", RIGHT.size(), sha256_hex(RIGHT), false};
  auto checked = check_local_file(path, manifest_file, Entry{manifest_file.sha256, RIGHT.size(), KNOWN_MTIME}, false);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, (Entry{manifest_file.sha256, RIGHT.size(), 1'800'000'000'000'000'005}));
}

// A zero-length file must still be judged current by comparing it with the digest of no bytes.
TEST(CheckLocalFile, an_empty_file_is_compared_with_the_digest_of_nothing) {
  TempFolder folder;
  put(folder / "empty.txt", "");
  const ManifestFile manifest_file{"empty.txt", 0, sha256_hex(""), false};
  auto checked = check_local_file(folder / "empty.txt", manifest_file, std::nullopt, false);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, (Entry{manifest_file.sha256, 0, KNOWN_MTIME}));
}

TEST(Sha256, known_digests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Around the buffer size, and past READ_AHEAD_FROM_BYTES where the file is read ahead on a second
// thread: the digest is always that of the bytes.
TEST(Sha256File, hashes_whole_files_around_the_buffer_size) {
  TempFolder folder;
  // The sizes straddle HASH_READ_SIZE (one less, equal, one more, several buffers plus a tail) and
  // pass READ_AHEAD_FROM_BYTES. Size 0 checks the empty file.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, HASH_READ_SIZE - 1, HASH_READ_SIZE, HASH_READ_SIZE + 1,
                           3 * HASH_READ_SIZE + 17, std::size_t{READ_AHEAD_FROM_BYTES} + 1,
                           std::size_t{READ_AHEAD_FROM_BYTES} + HASH_READ_SIZE / 3 + 7}) {
    const std::string bytes = test::patterned_bytes(size);
    write_text(folder / "f.bin", bytes);
    auto hashed = sha256_file(folder / "f.bin");
    ASSERT_TRUE(hashed) << size;
    EXPECT_EQ(hashed->finish_hex(), sha256_hex(bytes)) << size;
  }
}

TEST(Sha256File, the_unfinished_context_continues_with_the_bytes_that_follow) {
  TempFolder folder;
  const std::string bytes = test::patterned_bytes(5000);
  write_text(folder / "head.bin", bytes.substr(0, 1000));
  auto hashed = sha256_file(folder / "head.bin");
  ASSERT_TRUE(hashed);
  // sha256_file hands back an unfinished context, so feeding it the remaining 4000 bytes must give
  // the digest of all 5000.
  hashed->update(std::string_view(bytes).substr(1000));
  EXPECT_EQ(hashed->finish_hex(), sha256_hex(bytes));
}

TEST(Sha256File, reports_the_error_of_opening_and_can_refuse_links) {
  TempFolder folder;
  auto missing = sha256_file(folder / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoKind::NotFound);

  write_text(folder / "real.bin", "abc");
  std::filesystem::create_symlink("real.bin", folder / "link.bin");
  auto followed = sha256_file(folder / "link.bin");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->finish_hex(), sha256_hex("abc"));
  // With NoFollow the open of a symlink fails with ELOOP, the error open reports when told not to
  // follow a link.
  auto refused = sha256_file(folder / "link.bin", LinkPolicy::NoFollow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), ELOOP);

  // A folder opens but cannot be read.
  auto folder_read = sha256_file(folder.path());
  ASSERT_FALSE(folder_read);
  EXPECT_EQ(folder_read.error().os_code(), EISDIR);
}

TEST(FreeDiskSpace, measures_an_existing_folder_and_reports_a_missing_one) {
  TempFolder folder;
  // Only success is checked here, not the amount of free space.
  EXPECT_TRUE(free_disk_space(folder.path()));
  auto missing = free_disk_space(folder / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoKind::NotFound);
}

}  // namespace
}  // namespace dunmarra
