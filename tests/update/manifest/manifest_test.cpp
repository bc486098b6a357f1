/*
 * Tests parse_manifest on JSON text in two forms: objects with named fields, and arrays holding
 * the fields by position. The two forms can be mixed at each level. Accepted text must yield an
 * exact Manifest, defaults included. Refused text must fail, and most cases also fix the reader's
 * message with its line and column.
 */
#include "update/manifest/manifest.h"

#include <gtest/gtest.h>

namespace dunmarra {
namespace {

const std::string SHA(64, 'a');

TEST(ParseManifest, ReadsTheObjectForm) {
  // Unknown fields at the top and in server are accepted, as is mode in a file entry. version
  // keeps its spaces, and clientVersion and size take the largest u32 and u64 values.
  const std::string text = R"({"version":" 1.0 ","minLauncher":"0.2.20","unknown":{"any":[1,null]},
    "server":{"host":"realm","name":"Dunmarra","registerUrl":"https://r.example/join","clientVersion":4294967295,"x":1},
    "files":[{"path":"a.txt","size":18446744073709551615,"sha256":")" + SHA + R"(","exec":true,"mode":"0755"}],
    "removed":["old.dll","../x"]})";
  const auto manifest = parse_manifest(text);
  ASSERT_TRUE(manifest) << manifest.error().message;
  // Parsing keeps removed entries as written, even ../x.
  EXPECT_EQ(*manifest, (Manifest{.version = " 1.0 ",
                                 .minLauncher = "0.2.20",
                                 .server = {.host = "realm", .name = "Dunmarra", .registerUrl = "https://r.example/join",
                                            .clientVersion = 4294967295u},
                                 .files = {{.path = "a.txt", .size = 18446744073709551615ull, .sha256 = SHA, .exec = true}},
                                 .removed = {"old.dll", "../x"}}));
}

TEST(ParseManifest, DefaultsOfBothForms) {
  // Absent and null optional fields both give the defaults: no minLauncher, an empty name, no
  // registerUrl or clientVersion, exec false and no removed entries.
  const Manifest expected{.version = "1.0", .server = {.host = "realm"}, .files = {{.path = "a", .size = 1, .sha256 = SHA}}};
  // In array form a Manifest holds version, minLauncher, server, files and an optional fifth
  // element, removed. A server array holds host, name, registerUrl and clientVersion, of which
  // only host is needed. A file array holds path, size, sha256 and an optional exec. Whitespace
  // after the value is allowed.
  const std::string forms[] = {
      R"({"version":"1.0","server":{"host":"realm"},"files":[{"path":"a","size":1,"sha256":")" + SHA + R"("}]})",
      R"({"version":"1.0","minLauncher":null,"server":{"host":"realm","registerUrl":null,"clientVersion":null},"files":[{"path":"a","size":1,"sha256":")" + SHA + R"(","exec":false}]})",
      R"(["1.0",null,{"host":"realm"},[["a",1,")" + SHA + R"("]]])",
      R"(["1.0",null,["realm"],[["a",1,")" + SHA + R"(",false]],[]])",
      R"(["1.0",null,["realm","",null,null],[{"path":"a","size":1,"sha256":")" + SHA + R"("}]] )" "\n\t",
  };
  for (const auto& text : forms) {
    const auto manifest = parse_manifest(text);
    ASSERT_TRUE(manifest) << text << ": " << manifest.error().message;
    EXPECT_EQ(*manifest, expected) << text;
  }
}

// Length messages name the full element count, such as 5 for a Manifest, even though four elements
// suffice.
TEST(ParseManifest, RefusesWithTheReadersMessages) {
  struct Case {
    std::string text;
    std::string message;  // "" when only the failure itself is fixed
  };
  // Positions count strictly: in ["1",{"host":"h"},[]] the server object sits in the minLauncher
  // slot, which wants a string. Null passes for minLauncher, registerUrl and clientVersion but not
  // for version or name. 4294967296 is 2^32, one past the u32 range, and size refuses strings,
  // floats and negatives. A leading byte order mark, a duplicate field, extra array elements,
  // trailing text and the invalid UTF-8 byte 0xFF all fail.
  const Case cases[] = {
      {R"("x")", R"(invalid type: string "x", expected struct Manifest at line 1 column 3)"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"version":"1","server":5,"files":[]})", "invalid type: integer `5`, expected struct ServerInfo at line 1 column 25"},
      {R"({"version":"1","server":{"host":"h"},"files":[true]})",
       "invalid type: boolean `true`, expected struct ManifestFile at line 1 column 50"},
      {R"({"files":[]})", "missing field `version` at line 1 column 12"},
      {R"({"version":"1","files":[]})", "missing field `server` at line 1 column 26"},
      {R"({"version":"1","server":{"host":"h"}})", "missing field `files` at line 1 column 37"},
      {R"({"version":"1","server":{},"files":[]})", "missing field `host` at line 1 column 26"},
      {R"({"version":"1","server":{"host":"h"},"files":[{"size":1}]})", "missing field `path` at line 1 column 56"},
      {R"({"version":"1","server":{"host":"h"},"files":[{"path":"a"}]})", "missing field `size` at line 1 column 58"},
      {R"({"version":"1","server":{"host":"h"},"files":[{"path":"a","size":1}]})",
       "missing field `sha256` at line 1 column 67"},
      {R"({"version":"1","version":"2","server":{"host":"h"},"files":[]})", "duplicate field `version` at line 1 column 24"},
      {R"({"version":"1","server":{"host":"h"},"files":[{"path":"a","path":"b","size":1,"sha256":"x"}]})",
       "duplicate field `path` at line 1 column 64"},
      {R"(["1",null,{"host":"h"}])", "invalid length 3, expected struct Manifest with 5 elements at line 1 column 23"},
      {R"(["1",{"host":"h"},[]])", "invalid type: map, expected a string at line 1 column 6"},
      {R"({"version":"1","server":[],"files":[]})", "invalid length 0, expected struct ServerInfo with 4 elements at line 1 column 26"},
      {R"({"version":"1","server":["h"],"files":[["a",1]]})",
       "invalid length 2, expected struct ManifestFile with 4 elements at line 1 column 46"},
      {R"({"version":"1","server":["h"],"files":[["a",1,"x",false,5]]})", ""},
      {R"({"version":"1","server":["h","n",null,null,0],"files":[]})", ""},
      {R"({"version":null,"server":["h"],"files":[]})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":"1","server":{"host":7},"files":[]})", "invalid type: integer `7`, expected a string at line 1 column 33"},
      {R"({"version":"1","server":{"host":"h","name":null},"files":[]})",
       "invalid type: null, expected a string at line 1 column 47"},
      {R"({"version":"1","server":{"host":"h","clientVersion":4294967296},"files":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 62"},
      {R"({"version":"1","server":["h"],"files":[["a","1","x"]]})", R"(invalid type: string "1", expected u64 at line 1 column 47)"},
      {R"({"version":"1","server":["h"],"files":[["a",1.0,"x"]]})", "invalid type: floating point `1.0`, expected u64 at line 1 column 47"},
      {R"({"version":"1","server":["h"],"files":[["a",-1,"x"]]})", "invalid value: integer `-1`, expected u64 at line 1 column 46"},
      {R"({"version":"1","server":["h"],"files":[["a",1,"x",null]]})", "invalid type: null, expected a boolean at line 1 column 54"},
      {R"({"version":"1","server":["h"],"files":{}})", "invalid type: map, expected a sequence at line 1 column 39"},
      {R"({"version":"1","server":["h"],"files":[],"removed":[1]})", "invalid type: integer `1`, expected a string at line 1 column 53"},
      {R"({"version":"1","server":["h"],"files":[]} x)", "trailing characters at line 1 column 43"},
      {"{\"version\":\"\xFF\",\"server\":[\"h\"],\"files\":[]}", ""},
  };
  for (const auto& c : cases) {
    const auto manifest = parse_manifest(c.text);
    ASSERT_FALSE(manifest) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(manifest.error().message, c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace dunmarra
