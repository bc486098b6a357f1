/*
 * Drives validate_manifest through edited copies of one good manifest and turns each result into
 * text with outcome, so a case states the exact reason of the first failing check. The cases fix
 * the order: version, host, files, then for each file its path, sha256, duplicate path and size,
 * and only after the files the launcher version. Further tests pin parse_version, which reads
 * version texts, and is_valid_host.
 */
#include "update/manifest/manifest_validation.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace dunmarra {
namespace {

const std::string SHA_A(64, 'a');
const std::string SHA_B(64, 'b');

// Passes every check, so each case's edit alone decides the outcome.
Manifest valid_manifest() {
  return Manifest{.version = "1.0", .server = {.host = "realm.example"}, .files = {{.path = "a.txt", .size = 1, .sha256 = SHA_A}}};
}

// "" for success, the BadManifest text, or "LauncherTooOld {need}".
std::string outcome(const Manifest& manifest) {
  const auto checked = validate_manifest(manifest);
  if (checked) return "";
  if (const auto* bad = checked.error().get_if<Error::BadManifest>()) return bad->why;
  // Any other error kind comes back as unexpected error, which no case expects.
  if (const auto* old = checked.error().get_if<Error::LauncherTooOld>()) return "LauncherTooOld " + old->need;
  return "unexpected error";
}

TEST(ValidateManifest, ChecksInOrderWithExactReasons) {
  using Edit = std::function<void(Manifest&)>;
  auto file = [](std::string path, std::uint64_t size, std::string sha) {
    return ManifestFile{.path = std::move(path), .size = size, .sha256 = std::move(sha)};
  };
  struct Case {
    std::string name;
    Edit edit;
    std::string outcome;
  };
  const Case cases[] = {
      {"valid", [](Manifest&) {}, ""},
      {"blank version", [](Manifest& m) { m.version = " \t\u3000"; }, "no version"},
      {"padded version", [](Manifest& m) { m.version = " 1.0 "; }, ""},
      {"empty host", [](Manifest& m) { m.server.host = ""; }, "bad server host \"\""},
      {"host of 31", [](Manifest& m) { m.server.host = std::string(31, 'h'); }, ""},
      {"host of 32", [](Manifest& m) { m.server.host = std::string(32, 'h'); }, "bad server host \"" + std::string(32, 'h') + "\""},
      {"host with underscore", [](Manifest& m) { m.server.host = "realm_1"; }, "bad server host \"realm_1\""},
      {"host quoted", [](Manifest& m) { m.server.host = "a\"b\\\n"; }, "bad server host \"a\\\"b\\\\\\n\""},
      {"no files", [](Manifest& m) { m.files.clear(); m.removed = {"a.txt"}; }, "no files"},
      {"unsafe path quoted", [&](Manifest& m) { m.files.push_back(file("a\\b\t", 1, SHA_B)); }, "unsafe path \"a\\\\b\\t\""},
      {"temp folder path", [&](Manifest& m) { m.files.push_back(file(".dunmarra-tmp/x", 1, SHA_B)); }, "unsafe path \".dunmarra-tmp/x\""},
      {"upper-case sha256", [&](Manifest& m) { m.files.push_back(file("b", 1, std::string(64, 'A'))); }, "bad sha256 for b"},
      {"63 digits", [&](Manifest& m) { m.files.push_back(file("b", 1, std::string(63, 'b'))); }, "bad sha256 for b"},
      {"65 digits", [&](Manifest& m) { m.files.push_back(file("b", 1, std::string(65, 'b'))); }, "bad sha256 for b"},
      {"not hex", [&](Manifest& m) { m.files.push_back(file("b\t", 1, std::string(63, 'b') + "g")); }, "bad sha256 for b\t"},
      {"duplicate path",
       [&](Manifest& m) { m.files = {file("data/A.pak", 1, SHA_A), file("b", 1, SHA_B), file("Data/a.pak", 1, SHA_B)}; },
       "duplicate path Data/a.pak"},
      // Only ASCII letters fold: Windows' own folding of other letters is not ours to guess.
      {"non-ASCII case differs", [&](Manifest& m) { m.files = {file("\u00C4.pak", 1, SHA_A), file("\u00E4.pak", 1, SHA_A)}; }, ""},
      {"prefix is no duplicate", [&](Manifest& m) { m.files = {file("Data/a", 1, SHA_A), file("data/a.pak", 1, SHA_A)}; }, ""},
      {"same sha256, same size", [&](Manifest& m) { m.files.push_back(file("copy.txt", 1, SHA_A)); }, ""},
      {"same sha256, other size", [&](Manifest& m) { m.files.push_back(file("copy\t.txt", 2, SHA_A)); }, "conflicting size for copy\t.txt"},
      // Only the first failing check of the first bad file counts.
      {"version before host", [](Manifest& m) { m.version = ""; m.server.host = ""; }, "no version"},
      {"host before files", [](Manifest& m) { m.server.host = "a b"; m.files.clear(); }, "bad server host \"a b\""},
      {"first bad file", [&](Manifest& m) { m.files = {file("a", 1, "x"), file("/b", 1, SHA_B)}; }, "bad sha256 for a"},
      {"path before sha256", [&](Manifest& m) { m.files.push_back(file("b/", 1, "x")); }, "unsafe path \"b/\""},
      {"sha256 before duplicate", [&](Manifest& m) { m.files.push_back(file("A.TXT", 1, "x")); }, "bad sha256 for A.TXT"},
      {"duplicate before size", [&](Manifest& m) { m.files.push_back(file("A.txt", 2, SHA_A)); }, "duplicate path A.txt"},
      {"files before launcher", [](Manifest& m) { m.files.clear(); m.minLauncher = "9"; }, "no files"},
      {"removed not checked", [](Manifest& m) { m.removed = {"../x", "/etc/passwd", ""}; }, ""},
  };
  // Every case starts from a fresh copy, so edits never carry over between cases.
  for (const auto& c : cases) {
    Manifest manifest = valid_manifest();
    c.edit(manifest);
    EXPECT_EQ(outcome(manifest), c.outcome) << c.name;
  }
}

// Thousands of files fill the lookup tables far enough for keys to share slots; the first and
// last files still find each other.
TEST(ValidateManifest, FindsRepeatsAmongManyFiles) {
  constexpr int COUNT = 5000;
  // Each file gets its own digest, n written as 64 lowercase hex digits, so 2500 becomes 61 zeros
  // then 9c4. File n has size n.
  auto sha_of = [](int n) { return fmt::format("{:064x}", n); };
  auto many = [&] {
    Manifest manifest = valid_manifest();
    manifest.files.clear();
    for (int n = 0; n < COUNT; ++n) {
      manifest.files.push_back({.path = fmt::format("Data/f{}.pak", n), .size = static_cast<std::uint64_t>(n), .sha256 = sha_of(n)});
    }
    return manifest;
  };
  struct Case {
    std::string name;
    ManifestFile last;
    std::string outcome;
  };
  // The last file repeats file 0's path in upper case, or file 2500's digest with its size 2500 or
  // with 1.
  const Case cases[] = {
      {"all distinct", {.path = "Data/new.pak", .size = 1, .sha256 = sha_of(COUNT)}, ""},
      {"first path again", {.path = "DATA/F0.PAK", .size = 1, .sha256 = sha_of(COUNT)}, "duplicate path DATA/F0.PAK"},
      {"a middle sha256, same size", {.path = "copy", .size = 2500, .sha256 = sha_of(2500)}, ""},
      {"a middle sha256, other size", {.path = "copy", .size = 1, .sha256 = sha_of(2500)}, "conflicting size for copy"},
  };
  for (const auto& c : cases) {
    Manifest manifest = many();
    manifest.files.push_back(c.last);
    EXPECT_EQ(outcome(manifest), c.outcome) << c.name;
  }
}

TEST(ValidateManifest, LauncherTooOldKeepsTheVersionAsWritten) {
  struct Case {
    std::optional<std::string> min_launcher;
    bool too_old;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"0.2.26", false}, {"0.2", false}, {"v0.2.26", false}, {"0.2.26-rc1", false},
      {"garbage", false},    {"", false},       {"0.2.25.9", false}, {"0.2.27", true}, {"0.2.26.1", true},
      {"0.3", true},         {"1", true},       {"v0.2.27-beta", true}, {" 0.2.27\n", true},
  };
  for (const auto& c : cases) {
    Manifest manifest = valid_manifest();
    manifest.minLauncher = c.min_launcher;
    const std::string shown = c.min_launcher.value_or("(none)");
    EXPECT_EQ(outcome(manifest), c.too_old ? "LauncherTooOld " + *c.min_launcher : "") << shown;
  }
}

TEST(ParseVersion, ReadsFourNumbersLeniently) {
  struct Case {
    std::string_view text;
    Version version;
  };
  // The cases pin this reading: leading whitespace and any number of lowercase v are skipped,
  // while an uppercase V stays and reads as 0. Text from the first - or + on is ignored. Each
  // dot-separated part gives its leading digits or 0, parts past four are dropped, and a part
  // beyond the u64 range reads as 0.
  const Case cases[] = {
      {"0.2.26", {0, 2, 26, 0}},
      {"1..2", {1, 0, 2, 0}},
      {"0.2.26.0.9", {0, 2, 26, 0}},
      {"V1.2", {0, 2, 0, 0}},
      {"vv1.0", {1, 0, 0, 0}},
      {"\t v3.4-rc.1+build.5 ", {3, 4, 0, 0}},
      {"1.2+meta-x", {1, 2, 0, 0}},
      {"18446744073709551615.1", {18446744073709551615ull, 1, 0, 0}},
      {"18446744073709551616", {0, 0, 0, 0}},
      {"1.x.3", {1, 0, 3, 0}},
      {"1. 2", {1, 0, 0, 0}},
      {"+1", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"garbage", {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

TEST(IsValidHost, LettersDigitsDashesAndDots) {
  // Only the length, 1 to 31 characters, and the character set count. A lone dash, empty labels
  // and outer dots pass, while ports, brackets, underscores, non-ASCII letters, spaces and slashes
  // fail.
  for (const auto* host : {"realm.example", "1.2.3.4", "-", "a..b", ".realm.", "A-Z09"}) EXPECT_TRUE(is_valid_host(host)) << host;
  const std::string refused[] = {"", std::string(32, 'a'), "host:15100", "[::1]", "realm_1", "réalm", "a b", "a/b"};
  for (const auto& host : refused) EXPECT_FALSE(is_valid_host(host)) << host;
  EXPECT_TRUE(is_valid_host(std::string(31, 'a')));
}

}  // namespace
}  // namespace dunmarra
