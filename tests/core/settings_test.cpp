/*
 * Checks the launcher's settings file. load_settings turns launcher.json into a Settings holding
 * channel, after-start action and language, in that order. It accepts either an object with named
 * keys or an array of one to three values in the same order. It returns the defaults for any
 * document it cannot take whole. save_settings writes indented JSON through a .tmp file beside the
 * target. The marker and value checks decide which channel, action and language count as known.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

struct LoadCase {
  const char* name;
  std::string file;
  Settings expected;
};

class LoadSettings : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadSettings, reads_or_falls_back_to_defaults) {
  TempFolder folder;
  write_text(folder / "launcher.json", GetParam().file);
  EXPECT_EQ(load_settings(folder / "launcher.json"), GetParam().expected);
  // Reading never writes: the file keeps what it held.
  EXPECT_EQ(read_text(folder / "launcher.json"), GetParam().file);
}

// Channel, after-start action and language when the file gives nothing usable; the empty language
// is one that is_known_language accepts.
const Settings DEFAULTS{"stable", "minimize", ""};

// Each case is named by its first field, so a failure shows under that name. A missing array
// position keeps its default: ["test"] gives test, minimize and an empty language. A fourth
// element, a null or number value, a non-object top level, a leading byte-order mark, bad UTF-8, a
// repeated key or text after the value makes the whole load give DEFAULTS, even where another key
// was usable. Only trailing white space is allowed after the value.
INSTANTIATE_TEST_SUITE_P(
    Documents, LoadSettings,
    ::testing::Values(
        LoadCase{"only_language", R"({"language":"tr"})", {"stable", "minimize", "tr"}},
        LoadCase{"full_object", R"({"channel":"test","after_start":"keep","language":"es"})", {"test", "keep", "es"}},
        LoadCase{"array_one", R"(["test"])", {"test", "minimize", ""}},
        LoadCase{"array_three", R"(["stable","close","nl"])", {"stable", "close", "nl"}},
        LoadCase{"unknown_key_skipped", R"({"channel":"stable","extra":{"deep":[1,2,{"x":null}]}})", DEFAULTS},
        LoadCase{"duplicate_channel", R"({"channel":"test","channel":"test"})", DEFAULTS},
        LoadCase{"null_language", R"({"language":null,"channel":"test"})", DEFAULTS},
        LoadCase{"array_four", R"(["test","keep","es","x"])", DEFAULTS},
        LoadCase{"number_value", R"({"after_start":1,"channel":"test"})", DEFAULTS},
        LoadCase{"top_level_string", R"("test")", DEFAULTS},
        LoadCase{"byte_order_mark", "\xEF\xBB\xBF{\"channel\":\"test\"}", DEFAULTS},
        LoadCase{"invalid_utf8", "{\"language\":\"\xFF\",\"channel\":\"test\"}", DEFAULTS},
        LoadCase{"trailing_garbage", R"({"channel":"test"} x)", DEFAULTS},
        LoadCase{"trailing_white_space", "{\"channel\":\"test\"} \t\r\n", {"test", "minimize", ""}},
        LoadCase{"refused_values_repaired", R"({"channel":"Test","after_start":"hide","language":"EN"})", DEFAULTS},
        LoadCase{"empty_file", "", DEFAULTS}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A missing file and a folder sitting at the file's path both load as DEFAULTS rather than
// failing.
TEST(LoadSettingsFile, missing_file_or_folder_in_the_way_gives_defaults) {
  TempFolder folder;
  EXPECT_EQ(load_settings(folder / "launcher.json"), DEFAULTS);
  std::filesystem::create_directories(folder / "launcher.json");
  EXPECT_EQ(load_settings(folder / "launcher.json"), DEFAULTS);
}

// The expected bytes show two-space indentation, the keys in channel, after_start, language order
// and no line end after the closing brace. The missing folder gone is created, and no .tmp file is
// left once the save succeeds.
TEST(SaveSettings, writes_pretty_json_without_final_line_end_and_recreates_the_folder) {
  TempFolder folder;
  auto path = folder / "gone" / "launcher.json";
  ASSERT_TRUE(save_settings({"test", "close", "tr"}, path));
  EXPECT_EQ(read_text(path), "{\n  \"channel\": \"test\",\n  \"after_start\": \"close\",\n  \"language\": \"tr\"\n}");
  EXPECT_FALSE(std::filesystem::exists(folder / "gone" / "launcher.json.tmp"));
  EXPECT_EQ(load_settings(path), (Settings{"test", "close", "tr"}));
}

// Shows that save_settings writes launcher.json.tmp before replacing the file: when that temporary
// write fails with EISDIR, the values of the first save still load.
TEST(SaveSettings, failure_leaves_the_old_file_untouched) {
  TempFolder folder;
  auto path = folder / "launcher.json";
  ASSERT_TRUE(save_settings({"stable", "keep", ""}, path));
  // A folder where the temporary file must go makes the write fail, as root too.
  std::filesystem::create_directories(folder / "launcher.json.tmp");
  auto saved = save_settings({"test", "close", "tr"}, path);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().os_code(), EISDIR);
  EXPECT_EQ(load_settings(path), (Settings{"stable", "keep", ""}));
}

// The marker counts only as a regular file named test-channel.key in the given folder: a folder of
// that name does not unlock, while an empty file does.
TEST(TestChannelMarker, only_a_file_unlocks) {
  TempFolder folder;
  EXPECT_FALSE(test_channel_unlocked(folder.path()));
  std::filesystem::create_directories(folder / "test-channel.key");
  EXPECT_FALSE(test_channel_unlocked(folder.path()));
  std::filesystem::remove(folder / "test-channel.key");
  write_text(folder / "test-channel.key", "");
  EXPECT_TRUE(test_channel_unlocked(folder.path()));
}

// Matching is exact, so a changed case, an added space, an unknown word or a region tag such as
// en-US is refused. The empty string is a valid language but not a valid channel or after-start
// value.
TEST(SettingValues, are_compared_byte_for_byte) {
  for (auto accepted : {"stable", "test"}) EXPECT_TRUE(is_known_channel(accepted));
  for (auto refused : {"Stable", "test ", "", "beta"}) EXPECT_FALSE(is_known_channel(refused));
  for (auto accepted : {"keep", "close", "minimize"}) EXPECT_TRUE(is_known_after_start(accepted));
  for (auto refused : {"Keep", "", "hide"}) EXPECT_FALSE(is_known_after_start(refused));
  for (auto accepted : {"", "en", "tr", "nl", "es"}) EXPECT_TRUE(is_known_language(accepted));
  for (auto refused : {"EN", "de", " en", "en-US"}) EXPECT_FALSE(is_known_language(refused));
}

}  // namespace
}  // namespace dunmarra
