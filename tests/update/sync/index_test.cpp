/*
 * Tests the sync index kept in the data folder. write_index serializes an Index as compact JSON
 * with its file keys in byte order, and it writes through a .tmp name so that a failed write
 * leaves the previous file in place. parse_index and read_index read the index back: they accept
 * an object form or an array form and reject malformed text, and read_index falls back to the
 * empty Index. installed_version gives a version only when the index also lists files.
 * FileSizeLimit lowers the process's file size limit for one scope so that a write can fail
 * part-way.
 */
#include "update/sync/index.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/resource.h>

#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

const std::string SHA_A(64, 'a');
const std::string SHA_B(64, 'b');

TEST(WriteIndex, writes_exact_compact_bytes_in_key_order_and_creates_the_state_folder) {
  TempFolder folder;
  Index index{"1.4.0", "stable", "win-x64", "realm.example", {}};
  // An mtime at full nanosecond width, to check that no digit is lost in the JSON.
  index.files["a.dat"] = {SHA_A, 10, 1'700'000'000'123'456'789};
  index.files["Z/x.dat"] = {SHA_B, 0, 0};
  // The largest uint64 size, which must be written and read back exactly.
  index.files["B.dat"] = {SHA_A, 18'446'744'073'709'551'615u, 5};
  auto path = index_path(folder.path());
  ASSERT_TRUE(write_index(index, path));
  EXPECT_EQ(path, folder / "state" / "index.json");
  // Files appear in byte order, with uppercase B and Z before lowercase a.
  EXPECT_EQ(read_text(path),
            R"({"version":"1.4.0","channel":"stable","platform":"win-x64","server_host":"realm.example","files":{)"
            R"("B.dat":{"sha256":")" + SHA_A + R"(","size":18446744073709551615,"mtime":5},)"
            R"("Z/x.dat":{"sha256":")" + SHA_B + R"(","size":0,"mtime":0},)"
            R"("a.dat":{"sha256":")" + SHA_A + R"(","size":10,"mtime":1700000000123456789}}})");
  EXPECT_EQ(read_index(path), index);
  EXPECT_FALSE(std::filesystem::exists(folder / "state" / "index.json.tmp"));
}

TEST(WriteIndex, escapes_texts_like_json) {
  TempFolder folder;
  Index index{"v\"1\\\n", "", "", "", {}};
  index.files["d\u00e9j\u00e0/\x01.txt"] = {SHA_A, 1, 2};
  ASSERT_TRUE(write_index(index, folder / "index.json"));
  EXPECT_EQ(read_text(folder / "index.json"),
            "{\"version\":\"v\\\"1\\\\\\n\",\"channel\":\"\",\"platform\":\"\",\"server_host\":\"\",\"files\":{"
            "\"d\u00e9j\u00e0/\\u0001.txt\":{\"sha256\":\"" + SHA_A + "\",\"size\":1,\"mtime\":2}}}");
  EXPECT_EQ(read_index(folder / "index.json"), index);
}

TEST(WriteIndex, failure_keeps_the_previous_index) {
  TempFolder folder;
  auto path = index_path(folder.path());
  Index before{"1", "stable", "win-x64", "h", {{"a", {SHA_A, 1, 1}}}};
  ASSERT_TRUE(write_index(before, path));
  // A folder at the .tmp name makes the write fail while the existing index is left untouched.
  std::filesystem::create_directories(folder / "state" / "index.json.tmp");
  EXPECT_FALSE(write_index(Index{"2", "", "", "", {}}, path));
  EXPECT_EQ(read_index(path), before);
}

// A large index goes to the file in several pieces; the bytes are those of the text in one piece,
// and a write that fails part-way (the disk full) leaves the previous index in place.
// Writes past `bytes` fail with EFBIG while this lives (SIGXFSZ ignored, so the write reports it).
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that going past the limit makes write fail with EFBIG instead of ending
  // the process. Only the soft limit is lowered; the hard limit stays as it was.
  explicit FileSizeLimit(rlim_t bytes) : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    const rlimit limited{.rlim_cur = bytes, .rlim_max = previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Restores the saved limit and then the saved signal handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*previous_handler_)(int);
  rlimit previous_{};
};

TEST(WriteIndex, a_large_index_is_written_in_pieces_with_the_same_bytes) {
  TempFolder folder;
  Index index{"2.0.0", "stable", "win-x64", "realm.example", {}};
  for (int i = 0; i < 5000; ++i) {
    // Every seventh path adds non-ASCII text, a DEL byte and quotes, so escaped and multi-byte
    // characters occur throughout the text.
    index.files["Data/pack" + std::to_string(i) + (i % 7 == 0 ? "\u00e9\x7f\"q\".dat" : ".dat")] = {SHA_A, 4096, 1'700'000'000'000'000'000u + i};
  }
  const std::string text = serialize_index(index);
  // More than twice 256 KiB, so the text cannot go out in a single piece.
  ASSERT_GT(text.size(), 2 * 256 * 1024u);  // several pieces
  const auto path = index_path(folder.path());
  ASSERT_TRUE(write_index(index, path));
  EXPECT_EQ(read_text(path), text);

  // A write that fails after its first pieces (a file size limit, which binds root as well; the
  // writer refuses a link at its .tmp name, so /dev/full cannot stand in) leaves the index as it was.
  Index bigger = index;
  bigger.version = "2.0.1";
  std::expected<void, IoError> failed;
  {
    // The limit is half the size of the text. The new .tmp file takes its first pieces and then
    // fails, while the existing larger index is never rewritten.
    const FileSizeLimit limit(text.size() / 2);
    failed = write_index(bigger, path);
  }
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code(), EFBIG);
  EXPECT_EQ(read_text(path), text);
}

struct ReadCase {
  const char* name;
  std::string text;
  bool valid;
};

class ReadIndex : public ::testing::TestWithParam<ReadCase> {};

// valid says whether parse_index should succeed; on failure the parser's error text is printed.
TEST_P(ReadIndex, invalid_files_read_as_the_empty_index) {
  auto parsed = parse_index(GetParam().text);
  EXPECT_EQ(parsed.has_value(), GetParam().valid) << (parsed ? "" : parsed.error());
}

const std::string ENTRY = R"({"sha256":")" + SHA_A + R"(","size":1,"mtime":2})";

// Each text must be exactly one JSON value, with no BOM. Repeated members inside an entry or at
// the top level are rejected, unknown members are ignored, and numbers must be plain non-negative
// integers that fit in uint64. The array form fills fields in order, so six elements are too many
// for the five fields of an Index.
INSTANTIATE_TEST_SUITE_P(
    Documents, ReadIndex,
    ::testing::Values(
        ReadCase{"null", "null", false}, ReadCase{"number", "5", false}, ReadCase{"nothing", "", false},
        ReadCase{"two_objects", "{} {}", false},
        ReadCase{"bom", "\xEF\xBB\xBF{}", false},
        ReadCase{"empty_object", "{}", true},
        ReadCase{"entry_without_mtime", R"({"files":{"a":{"sha256":"x","size":1}}})", false},
        ReadCase{"extra_member_and_other_order", R"({"files":{"a":)" + ENTRY + R"(},"comment":[1,{"x":2}],"version":"1"})", true},
        ReadCase{"array_form_two", R"(["1","stable"])", true},
        ReadCase{"array_form_six", R"(["1","stable","win-x64","h",{},"extra"])", false},
        ReadCase{"entry_array_form", R"({"files":{"a":[")" + SHA_A + R"(",1,2]}})", true},
        ReadCase{"entry_array_short", R"({"files":{"a":[")" + SHA_A + R"(",1]}})", false},
        ReadCase{"entry_array_long", R"({"files":{"a":[")" + SHA_A + R"(",1,2,3]}})", false},
        ReadCase{"entry_repeated_member", R"({"files":{"a":{"sha256":"x","size":1,"size":1,"mtime":2}}})", false},
        ReadCase{"entry_extra_member", R"({"files":{"a":{"sha256":"x","size":1,"mtime":2,"note":null}}})", true},
        ReadCase{"version_null", R"({"version":null})", false},
        ReadCase{"repeated_top_key", R"({"version":"1","version":"1"})", false},
        ReadCase{"size_max", R"({"files":{"a":{"sha256":"x","size":18446744073709551615,"mtime":0}}})", true},
        ReadCase{"size_too_big", R"({"files":{"a":{"sha256":"x","size":18446744073709551616,"mtime":0}}})", false},
        ReadCase{"size_fraction", R"({"files":{"a":{"sha256":"x","size":1.0,"mtime":0}}})", false},
        ReadCase{"size_exponent", R"({"files":{"a":{"sha256":"x","size":1e2,"mtime":0}}})", false},
        ReadCase{"size_negative", R"({"files":{"a":{"sha256":"x","size":-1,"mtime":0}}})", false},
        ReadCase{"files_not_object", R"({"files":[]})", false},
        ReadCase{"bad_escape", R"({"version":"\q"})", false},
        ReadCase{"invalid_utf8", "{\"version\":\"\xC3\x28\"}", false}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Unlike a repeated member inside an entry or at the top level, a repeated path key in files is
// accepted, and the later entry wins.
TEST(ReadIndexFile, repeated_path_keeps_the_later_entry_and_missing_members_default) {
  auto parsed = parse_index(R"({"files":{"a":{"sha256":"x","size":1,"mtime":2},"a":{"sha256":"y","size":3,"mtime":4}}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->files.size(), 1u);
  EXPECT_EQ(parsed->files.at("a"), (Entry{"y", 3, 4}));
  EXPECT_EQ(parsed->version, "");
  EXPECT_EQ(parsed->server_host, "");
  // The array form fills the fields in declared order and defaults the rest.
  EXPECT_EQ(parse_index(R"(["1.2","test"])"), (Index{"1.2", "test", "", "", {}}));
}

// read_index turns a missing file, a folder, and text that parse_index rejects (here an entry
// without mtime) into Index{}.
TEST(ReadIndexFile, missing_or_folder_gives_empty_index) {
  TempFolder folder;
  EXPECT_EQ(read_index(index_path(folder.path())), Index{});
  std::filesystem::create_directories(index_path(folder.path()));
  EXPECT_EQ(read_index(index_path(folder.path())), Index{});
  write_text(folder / "bad.json", R"({"version":"1","files":{"a":{"sha256":"x","size":1}}})");
  EXPECT_EQ(read_index(folder / "bad.json"), Index{});
}

// Both a version and at least one file are needed. The path overload gives nullopt for a folder
// that holds no index.
TEST(InstalledVersion, needs_a_version_and_a_file) {
  EXPECT_EQ(installed_version(Index{}), std::nullopt);
  EXPECT_EQ(installed_version(Index{"1.0", "", "", "", {}}), std::nullopt);
  EXPECT_EQ(installed_version(Index{"", "", "", "", {{"a", {}}}}), std::nullopt);
  EXPECT_EQ(installed_version(Index{"1.0", "", "", "", {{"a", {}}}}), "1.0");
  TempFolder folder;
  EXPECT_EQ(installed_version(folder.path()), std::nullopt);
}

}  // namespace
}  // namespace dunmarra
