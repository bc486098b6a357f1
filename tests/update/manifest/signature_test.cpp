/*
 * Tests the strict base64 decoder and the minisign public key readers. The decoder is checked
 * against a table of accepted and rejected texts. The key tests make a key pair with the test
 * minisign helper and parse its bare key line. The file form, a CRLF copy of the file and a
 * base64-wrapped file must each give that line's key id and Ed25519 key, while malformed or
 * foreign inputs must fail with a specific Failure.
 */
#include "update/manifest/signature.h"

#include <gtest/gtest.h>

#include "support/minisign_cli.h"
#include "update/manifest/signature_base64.h"

namespace dunmarra {
namespace {

using test::encode_base64;

// Each row pairs an input with the bytes it must decode to, or with nullopt where decoding must
// fail; the empty text is a valid encoding of no bytes.
TEST(DecodeBase64Strict, AcceptsOnlyCanonicalText) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"+/8=", "\xfb\xff"},
      {"Zg", std::nullopt},        // padding left off
      {"Zg=", std::nullopt},       // not a multiple of four
      {"Zh==", std::nullopt},      // non-zero padding bits
      {"Zm9=", std::nullopt},      // non-zero padding bits
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding in the middle
      {"Zm9v\n", std::nullopt},
      {"Zm 9v", std::nullopt},
      {"-_8=", std::nullopt},      // URL-safe alphabet
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64_strict(c.text);
    // A rejected row only checks that nothing came back, then skips the byte comparison, which
    // would dereference an empty result.
    if (!c.bytes) {
      EXPECT_FALSE(decoded) << c.text;
      continue;
    }
    // ASSERT ends the test at the first text that was wrongly refused, because the next line
    // dereferences decoded.
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
  }
}

TEST(PublicKey, ReadsTheKeyLineTheFileAndTheBase64File) {
  const test::MinisignKeys keys;
  const auto from_line = minisign::parse_public_key(keys.public_key_line());
  ASSERT_TRUE(from_line);

  std::string crlf_file = keys.public_key_file();
  // Inserts a CR before every LF; searching again from at + 2 steps past both the inserted CR and
  // the LF just found, so each LF is converted exactly once. For "a\nb\n" the first LF is at 1,
  // giving "a\r\nb\n", and the next search starts at 3 and finds the LF at 4.
  for (std::size_t at = crlf_file.find('\n'); at != std::string::npos; at = crlf_file.find('\n', at + 2)) crlf_file.insert(at, "\r");
  // The same key must come out of the plain file, its CRLF copy and the base64-wrapped file,
  // compared field by field with the bare line's result.
  for (const auto& parsed : {minisign::parse_public_key_file(keys.public_key_file()), minisign::parse_public_key_file(crlf_file),
                             minisign::parse_public_key_file_base64(encode_base64(keys.public_key_file()))}) {
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->key_id, from_line->key_id);
    EXPECT_EQ(parsed->ed25519, from_line->ed25519);
  }
}

TEST(PublicKey, RefusesWhatIsNotAnEd25519KeyLine) {
  const test::MinisignKeys keys;
  const std::string line = keys.public_key_line();
  // Decodes the key line, overwrites byte 1 and re-encodes, so only that byte differs from the
  // real key line and the key id and key bytes stay as they were.
  const auto with_algorithm = [&line](char second) {
    auto bytes = decode_base64_strict(line).value();
    bytes[1] = static_cast<std::uint8_t>(second);
    return encode_base64(std::string(bytes.begin(), bytes.end()));
  };
  // Both known algorithm ids read as a key; only an unknown one is unsupported.
  const auto prehashed_id = minisign::parse_public_key(with_algorithm('D'));
  ASSERT_TRUE(prehashed_id);
  // Changing only that byte to 'D' still gives the same Ed25519 key as the untouched line.
  EXPECT_EQ(prehashed_id->ed25519, minisign::parse_public_key(line)->ed25519);

  struct Case {
    std::string name;
    std::expected<minisign::PublicKey, minisign::Failure> parsed;
    minisign::Failure failure;
  };
  // Each input is parsed while the array is built, and every row must fail with its listed
  // Failure. A cut or padded line, a file without its key line, a bare line given as a file and
  // raw file text given to the base64 reader are encoding errors; only the unknown id is
  // UNSUPPORTED_ALGORITHM.
  const Case cases[] = {
      {"short line", minisign::parse_public_key(line.substr(0, 52)), minisign::INVALID_ENCODING},
      {"trailing blank", minisign::parse_public_key(line + " "), minisign::INVALID_ENCODING},
      {"other algorithm", minisign::parse_public_key(with_algorithm('x')), minisign::UNSUPPORTED_ALGORITHM},
      {"file of one line", minisign::parse_public_key_file("untrusted comment: x\n"), minisign::INVALID_ENCODING},
      {"file as the bare line", minisign::parse_public_key_file(line), minisign::INVALID_ENCODING},
      {"base64 file not base64", minisign::parse_public_key_file_base64(keys.public_key_file()), minisign::INVALID_ENCODING},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.parsed) << c.name;
    EXPECT_EQ(c.parsed.error(), c.failure) << c.name;
  }
}

}  // namespace
}  // namespace dunmarra
