/*
 * Fixes the rules for relative paths taken from a manifest. safe_join and is_safe_relative_path
 * must agree on every case, and safe_join must return an accepted path unchanged and still
 * relative. is_temp_dir_component, is_inside and is_protected_config are each checked against
 * their own table.
 */
#include "update/manifest/manifest_paths.h"

#include <gtest/gtest.h>

namespace dunmarra {
namespace {

TEST(SafeJoin, AcceptsRelativePathsOfPlainNames) {
  struct Case {
    std::string path;
    std::string joined;
  };
  // Near misses of reserved device names stay legal: COM10 and COM lack the single digit, CLOCK$
  // and CONSOLE.txt are other words, and COM² followed by x is not the bare name. 400 characters
  // is the longest length accepted.
  const Case cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"Data/sub/x.pak", "Data/sub/x.pak"},
      {std::string(400, 'a'), std::string(400, 'a')},
      {"COM10", "COM10"},
      {"COM", "COM"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"CLOCK$", "CLOCK$"},
      {"LPTX", "LPTX"},
      {"COM\u00B2x", "COM\u00B2x"},
      {".env", ".env"},
      {"a*?<>|\"\x01\x7f.txt", "a*?<>|\"\x01\x7f.txt"},
      {".Dunmarra-tmp/a", ".Dunmarra-tmp/a"},
      {"data/.dunmarra-tmp", "data/.dunmarra-tmp"},
      {"Option.ini", "Option.ini"},
  };
  for (const auto& c : cases) {
    const auto joined = safe_join(c.path);
    ASSERT_TRUE(joined) << c.path;
    EXPECT_EQ(*joined, std::filesystem::path(c.joined)) << c.path;
    EXPECT_TRUE(joined->is_relative()) << c.path;
    EXPECT_TRUE(is_safe_relative_path(c.path)) << c.path;
  }
}

TEST(SafeJoin, RefusesEverythingElse) {
  // 401 characters fail by one, as does 200 + "/" + 200 = 401. A component may not end in a space
  // or a dot. The temp folder is refused at the top, while data/.dunmarra-tmp passes above.
  const std::string refused[] = {
      "",
      std::string(401, 'a'),
      std::string(200, 'a') + "/" + std::string(200, 'b'),
      "/a", "a/", "a//b", "./a", "a/./b", "a/../b", "..", "a\\b", std::string("a\0b", 3), "C:/x", "a:b",
      "a/b ", "a/b.", "a. /b",
      "con.txt", "data/Aux.tar.gz", "COM1.log", "lpt0", "nul .txt", "PRN", "conin$", "CONOUT$.x",
      "com\u00B9", "com\u00B2", "LPT\u00B3.dat",
      ".dunmarra-tmp", ".dunmarra-tmp/a.part",
  };
  for (const auto& path : refused) {
    EXPECT_FALSE(safe_join(path)) << path;
    EXPECT_FALSE(is_safe_relative_path(path)) << path;
  }
}

TEST(IsTempDirComponent, MatchesTheExactName) {
  EXPECT_TRUE(is_temp_dir_component(".dunmarra-tmp"));
  // Case matters here, unlike in is_protected_config.
  EXPECT_FALSE(is_temp_dir_component(".DUNMARRA-TMP"));
  EXPECT_FALSE(is_temp_dir_component(".dunmarra-tmp2"));
}

TEST(IsInside, ComparesWholeComponents) {
  struct Case {
    std::string base;
    std::string path;
    bool inside;
  };
  // Inside means strictly below base, comparing whole components byte for byte. Equal paths fail,
  // repeated or trailing separators are ignored, and Dunmarra2 is not under Dunmarra.
  const Case cases[] = {
      {"/games/Dunmarra", "/games/Dunmarra/Data/x", true},
      {"/games/Dunmarra", "/games/Dunmarra/x", true},
      {"/games/Dunmarra", "/games//Dunmarra///x", true},
      {"/games/Dunmarra/", "/games/Dunmarra/x", true},
      {"/games/Dunmarra", "/games/Dunmarra", false},
      {"/games/Dunmarra", "/games/Dunmarra/", false},
      {"/games/Dunmarra", "/games/Dunmarra2/x", false},
      {"/games/Dunmarra", "/games", false},
      {"/games/Dunmarra", "/Games/Dunmarra/x", false},
      {"/games/Dunmarra", "games/Dunmarra/x", false},
      {"game", "game/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside(c.base, c.path), c.inside) << c.base << " / " << c.path;
}

TEST(IsProtectedConfig, OnlyThePlayersTwoFilesAtTheTop) {
  for (const auto* path : {"Option.ini", "OPTION.INI", "option.ini", "Server.ini", "sErVeR.iNi"}) {
    EXPECT_TRUE(is_protected_config(path)) << path;
  }
  // A subfolder, a ./ prefix, a suffix or a trailing space each turn the name into an ordinary
  // path.
  for (const auto* path : {"Option.ini.default", "data/option.ini", "./server.ini", "Option.ini ", "Options.ini"}) {
    EXPECT_FALSE(is_protected_config(path)) << path;
  }
}

}  // namespace
}  // namespace dunmarra
