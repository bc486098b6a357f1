/*
 * Tests server_ini_text, which renders a ServerInfo and a website into a nine-line Server.ini with
 * CRLF line ends, and write_server_ini, which creates the game folder and replaces Server.ini
 * through a Server.ini.tmp file. The text cases show when registerUrl becomes the Registration
 * site line and when the website is used instead, and which Files value a missing or present
 * clientVersion gives. The failure cases put a folder or file at one step's path, then check that
 * the Io error names that path and that the files left on disk are as expected.
 */
#include "update/sync/server_ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/temp_folder.h"

namespace dunmarra {
namespace {

constexpr std::string_view WEBSITE = "https://dunmarra.test";

// Nine lines in three sections ([Server], [Version], [Join]), with an empty line between sections
// and every line ending in CRLF.
std::string expected_text(std::string_view host, std::string_view files, std::string_view site) {
  return std::string("[Server]\r\nCount=1\r\nIP0=") + std::string(host) + "\r\n\r\n[Version]\r\nFiles=" +
         std::string(files) + "\r\n\r\n[Join]\r\nRegistration site=" + std::string(site) + "\r\n";
}

struct TextCase {
  std::string name;
  std::optional<std::string> register_url;
  std::optional<std::uint32_t> client_version;
  std::string files;
  std::string site;
};

// Runs the same text comparison once for each TextCase; only registerUrl and clientVersion vary.
class ServerIniText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ServerIniText, WritesTheNineLinesWithCrLf) {
  const TextCase& c = GetParam();
  const ServerInfo server{.host = "login.realm.test", .name = "Realm", .registerUrl = c.register_url,
                          .clientVersion = c.client_version};
  EXPECT_EQ(server_ini_text(server, WEBSITE), expected_text("login.realm.test", c.files, c.site));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerIniText,
    ::testing::Values(
        TextCase{"full_record", "https://realm.test/join?a=1 b", 1310, "1310", "https://realm.test/join?a=1 b"},
        TextCase{"only_the_host", std::nullopt, std::nullopt, "1299", std::string(WEBSITE)},
        TextCase{"client_version_zero", std::nullopt, 0, "0", std::string(WEBSITE)},
        TextCase{"largest_client_version", std::nullopt, 4294967295u, "4294967295", std::string(WEBSITE)},
        TextCase{"plain_http", "http://realm.test/join", 7, "7", std::string(WEBSITE)},
        TextCase{"scheme_in_capitals", "HTTPS://realm.test/join", 7, "7", std::string(WEBSITE)},
        TextCase{"shorter_than_the_scheme", "https:/", 7, "7", std::string(WEBSITE)},
        TextCase{"line_feed", "https://realm.test/\nIP1=evil", 7, "7", std::string(WEBSITE)},
        TextCase{"carriage_return", "https://realm.test/\r", 7, "7", std::string(WEBSITE)},
        TextCase{"scheme_alone", "https://", 7, "7", "https://"},
        TextCase{"tab_and_non_ascii_kept", "https://r\xC3\xA9\talm", 7, "7", "https://r\xC3\xA9\talm"}),
    [](const auto& info) { return info.param.name; });

const ServerInfo FULL{.host = "login.realm.test", .name = "Realm", .registerUrl = "https://realm.test/join",
                      .clientVersion = 1310};

// "deep" does not exist yet, so the first write must create every missing folder on the way to
// Game.
TEST(WriteServerIni, CreatesTheGameFolderAndReplacesTheFileWhole) {
  test::TempFolder root;
  const auto game = root / "deep/Game";

  ASSERT_TRUE(write_server_ini(game, FULL, WEBSITE));
  EXPECT_EQ(test::read_text(game / "Server.ini"), server_ini_text(FULL, WEBSITE));

  // The player's edited file has other lines; the next write replaces it completely instead of
  // merging, and leaves no .tmp file behind.
  test::write_text(game / "Server.ini", "[Server]\r\nCount=2\r\nplayer's own lines\r\n");
  // A record with only a host gets Files=1299 and the website as its Registration site.
  ASSERT_TRUE(write_server_ini(game, {.host = "other.test"}, WEBSITE));
  EXPECT_EQ(test::read_text(game / "Server.ini"), expected_text("other.test", "1299", WEBSITE));
  EXPECT_FALSE(std::filesystem::exists(game / "Server.ini.tmp"));
}

// A folder or file put where one step of the write needs its path.
struct FailureCase {
  std::string name;
  std::string blocker;       // below the game folder; "" = the game folder itself is a file
  std::string failed_path;   // the path the error names, below the game folder's parent
  std::string server_ini;    // Server.ini afterwards
  std::string tmp;           // Server.ini.tmp afterwards
};

class WriteServerIniFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteServerIniFailure, NamesTheStepsPathAndKeepsTheOldFile) {
  const FailureCase& c = GetParam();
  test::TempFolder root;
  const auto game = root / "Game";
  // With no blocker, Game itself is a regular file, so the folder cannot be created. Otherwise an
  // old Server.ini is written first, then the blocker path is made a folder with a child inside
  // it, so a plain file cannot be written over it or take its place.
  if (c.blocker.empty()) {
    test::write_text(game, "a file where the folder belongs");
  } else {
    test::write_text(game / "Server.ini", "old");
    std::filesystem::remove(game / c.blocker);
    std::filesystem::create_directories(game / c.blocker / "inside");
  }

  const auto written = write_server_ini(game, FULL, WEBSITE);

  ASSERT_FALSE(written);
  const auto* io = written.error().get_if<Error::Io>();
  ASSERT_NE(io, nullptr) << error_debug(written.error());
  // The error must name the exact path of the step that failed, given relative to the temporary
  // root.
  EXPECT_EQ(io->path, (root.path() / c.failed_path).string());
  EXPECT_EQ(test::read_text(game / "Server.ini"), c.server_ini);
  EXPECT_EQ(test::read_text(game / "Server.ini.tmp"), c.tmp);
}

// Blocking only the .tmp path keeps the old Server.ini; blocking Server.ini itself removes the old
// file when the folder is put in its place, which is why "" is expected there.
INSTANTIATE_TEST_SUITE_P(
    Steps, WriteServerIniFailure,
    ::testing::Values(FailureCase{"game_folder_is_a_file", "", "Game", "", ""},
                      FailureCase{"tmp_is_a_folder", "Server.ini.tmp", "Game/Server.ini.tmp", "old", ""},
                      // The temporary file that could not be renamed is removed as well.
                      FailureCase{"target_is_a_folder", "Server.ini", "Game/Server.ini", "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace dunmarra
