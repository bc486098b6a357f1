/*
 * Checks check_manifest_signature against signatures made by the minisign test helper, then
 * against copies altered one line at a time. To alter a copy, the signature text is split into
 * lines and one line is replaced, or decoded, edited and encoded again, before the lines are
 * joined for verification. Two key pairs are made once per suite: the trusted one, whose public
 * key line the check receives, and a stranger whose signatures must be refused. Each case expects
 * success or one exact reason, so the cases also fix which check fails first. trusted_comment_has
 * is tested apart, on bare comment strings.
 */
#include "update/manifest/manifest_signature.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "support/minisign_cli.h"
#include "update/manifest/signature_base64.h"

namespace dunmarra {
namespace {

using test::MinisignFormat;
using test::MinisignKeys;

constexpr std::string_view MANIFEST = R"({"version":"1.0","server":{"host":"realm"},"files":[]})";
constexpr std::string_view GOOD_COMMENT = "channel:stable\tplatform:win-x64";

// Splits on '\n' only, so a CR before it stays in the line. A final newline adds no empty last
// line: "a\nb\n" gives {"a","b"}, while "a\n\nb" keeps the empty middle line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Puts end after every line including the last, so joining the result of lines_of restores a text
// that ended in a newline, and passing "\r\n" turns a file into CRLF form.
std::string joined(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + std::string(end);
  return text;
}

// Decodes one base64 line of a signature file, lets `edit` change its bytes and encodes it again.
std::string with_decoded_line(const std::string& signature_text, std::size_t index,
                              const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  // Index 1 is the signature line and 3 the global signature. The chosen line must decode strictly
  // before it can be edited.
  auto lines = lines_of(signature_text);
  auto bytes = decode_base64_strict(lines[index]).value();
  edit(bytes);
  lines[index] = test::encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return joined(lines);
}

std::string with_algorithm(const std::string& signature_text, char first, char second) {
  // In minisign's layout the first two decoded bytes of the signature line name the algorithm, so
  // only they change, and the key id and signature bytes stay as signed.
  return with_decoded_line(signature_text, 1, [&](std::vector<std::uint8_t>& bytes) {
    bytes[0] = static_cast<std::uint8_t>(first);
    bytes[1] = static_cast<std::uint8_t>(second);
  });
}

// Sets an unused low bit of a line's last base64 digit: the same bytes, spelled a second way.
std::string with_padding_bit(const std::string& signature_text, std::size_t index) {
  constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto lines = lines_of(signature_text);
  // The last digit before any '=' carries the unused low bits. A 74-byte signature line ends with
  // 2 bytes in 3 digits, 18 bits for 16. A 64-byte global signature ends with 1 byte in 2 digits,
  // 12 bits for 8.
  char& digit = lines[index][lines[index].find_last_not_of('=')];
  // ORing the alphabet index with 1 sets its lowest bit, so 'A' (0) becomes 'B' (1) and the
  // decoded bytes stay the same.
  digit = ALPHABET[ALPHABET.find(digit) | 1];
  return joined(lines);
}

std::string with_line(const std::string& signature_text, std::size_t index, std::string line) {
  auto lines = lines_of(signature_text);
  lines[index] = std::move(line);
  return joined(lines);
}

class ManifestSignature : public ::testing::Test {
 protected:
  // Both key pairs are made once and shared by every test in the suite, then released in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    trusted_ = std::make_unique<MinisignKeys>();
    stranger_ = std::make_unique<MinisignKeys>();
  }
  static void TearDownTestSuite() {
    trusted_.reset();
    stranger_.reset();
  }
  static std::unique_ptr<MinisignKeys> trusted_;
  static std::unique_ptr<MinisignKeys> stranger_;
};
std::unique_ptr<MinisignKeys> ManifestSignature::trusted_;
std::unique_ptr<MinisignKeys> ManifestSignature::stranger_;

TEST_F(ManifestSignature, VerdictOverSignaturesMadeByMinisign) {
  const std::string does_not_match = "the signature does not match: ";
  const std::string unreadable = "the signature is unreadable: Invalid encoding in minisign data";
  // Every field defaults to the good path, so a case names only what it changes: prehashed format,
  // trusted signer, unchanged signature text, the original manifest bytes, channel stable and the
  // trusted key.
  struct Case {
    std::string name;
    std::string expected_reason;  // "" for a good signature
    std::string comment{GOOD_COMMENT};
    MinisignFormat format = MinisignFormat::Prehashed;
    bool signed_by_stranger = false;
    std::function<std::string(std::string)> edit_signature = [](std::string text) { return text; };
    std::string verified_bytes{MANIFEST};
    std::string channel = "stable";
    std::string key_line;  // "" for the trusted key
  };
  // The untrusted comment is covered by no signature, so replacing it still verifies. Editing the
  // trusted comment breaks the global signature before the channel check is reached. The channel
  // reason shows the comment fields separated by spaces, and win-x64 is the platform these cases
  // accept. A 74-byte signature line is 100 base64 digits, so cutting it to 96 leaves 72 bytes.
  const Case cases[] = {
      {.name = "good", .expected_reason = ""},
      {.name = "extra fields around the required ones", .expected_reason = "",
       .comment = "timestamp:1\tchannel:stable\tfile:manifest.json\tplatform:win-x64\tv:2"},
      {.name = "test channel", .expected_reason = "", .comment = "platform:win-x64\tchannel:test", .channel = "test"},
      {.name = "CRLF signature file", .expected_reason = "",
       .edit_signature = [](std::string text) { return joined(lines_of(text), "\r\n"); }},
      {.name = "untrusted comment changed", .expected_reason = "",
       .edit_signature = [](std::string text) { return with_line(text, 0, "untrusted comment: anything"); }},
      {.name = "legacy", .expected_reason = does_not_match + "Unexpected signature algorithm", .format = MinisignFormat::Legacy},
      {.name = "other key",
       .expected_reason = does_not_match + "The signature was created with a different key than the one provided",
       .signed_by_stranger = true},
      // The key id is compared before anything else is looked at.
      {.name = "legacy by another key",
       .expected_reason = does_not_match + "The signature was created with a different key than the one provided",
       .format = MinisignFormat::Legacy, .signed_by_stranger = true},
      {.name = "another key's signature under this key's id",
       .expected_reason = does_not_match + "The signature verification failed", .signed_by_stranger = true,
       .edit_signature = [](std::string text) {
         // Bytes 2 to 9 of the trusted public key are its key id. Copying them into the stranger's
         // signature passes the key id comparison, so the failure comes from the signature check
         // itself.
         const auto key = decode_base64_strict(trusted_->public_key_line()).value();
         return with_decoded_line(text, 1, [&](auto& bytes) { std::copy_n(key.begin() + 2, 8, bytes.begin() + 2); });
       }},
      {.name = "manifest changed after signing", .expected_reason = does_not_match + "The signature verification failed",
       .verified_bytes = std::string(MANIFEST) + " "},
      {.name = "trusted comment edited", .expected_reason = does_not_match + "The signature verification failed",
       .edit_signature = [](std::string text) { return with_line(text, 2, "trusted comment: channel:test\tplatform:win-x64"); }},
      {.name = "wrong channel",
       .expected_reason = "the signature is for another channel or platform (channel:test platform:win-x64)",
       .comment = "channel:test\tplatform:win-x64"},
      {.name = "wrong platform",
       .expected_reason = "the signature is for another channel or platform (channel:stable platform:linux-x86_64)",
       .comment = "channel:stable\tplatform:linux-x86_64"},
      {.name = "fields separated by blanks",
       .expected_reason = "the signature is for another channel or platform (channel:stable platform:win-x64)",
       .comment = "channel:stable platform:win-x64"},
      {.name = "channel field only inside another field",
       .expected_reason = "the signature is for another channel or platform (xchannel:stable platform:win-x64)",
       .comment = "xchannel:stable\tplatform:win-x64"},
      {.name = "channel field in another case",
       .expected_reason = "the signature is for another channel or platform (Channel:stable platform:win-x64)",
       .comment = "Channel:stable\tplatform:win-x64"},
      {.name = "bad key encoding", .expected_reason = "the launcher's key is unusable: Invalid encoding in minisign data",
       .key_line = "RWQ*"},
      {.name = "third line without its prefix", .expected_reason = unreadable,
       .edit_signature = [](std::string text) { return with_line(text, 2, "channel:stable\tplatform:win-x64"); }},
      {.name = "missing global signature", .expected_reason = unreadable,
       .edit_signature = [](std::string text) {
         auto lines = lines_of(text);
         // Three lines keep the untrusted comment, the signature and the trusted comment, and drop
         // the global signature.
         lines.resize(3);
         return joined(lines);
       }},
      {.name = "signature line cut", .expected_reason = unreadable,
       .edit_signature = [](std::string text) { return with_line(text, 1, lines_of(text)[1].substr(0, 96)); }},
      {.name = "empty file", .expected_reason = unreadable, .edit_signature = [](std::string) { return std::string(); }},
      {.name = "signature line with a byte more", .expected_reason = unreadable,
       .edit_signature = [](std::string text) { return with_decoded_line(text, 1, [](auto& bytes) { bytes.push_back(0); }); }},
      {.name = "global signature a byte short", .expected_reason = unreadable,
       .edit_signature = [](std::string text) { return with_decoded_line(text, 3, [](auto& bytes) { bytes.pop_back(); }); }},
      {.name = "signature line with padding bits set", .expected_reason = unreadable,
       .edit_signature = [](std::string text) { return with_padding_bit(text, 1); }},
      {.name = "global signature with padding bits set", .expected_reason = unreadable,
       .edit_signature = [](std::string text) { return with_padding_bit(text, 3); }},
      {.name = "unknown algorithm",
       .expected_reason = "the signature is unreadable: This signature algorithm is not supported by this implementation",
       .edit_signature = [](std::string text) { return with_algorithm(text, 'X', 'D'); }},
  };
  for (const auto& c : cases) {
    const MinisignKeys& signer = c.signed_by_stranger ? *stranger_ : *trusted_;
    // MANIFEST is always what gets signed, while the check reads c.verified_bytes, so a case can
    // change what is verified without touching the signature.
    const std::string signature = c.edit_signature(signer.sign(MANIFEST, c.comment, c.format));
    const std::string key_line = c.key_line.empty() ? trusted_->public_key_line() : c.key_line;
    const auto verdict = check_manifest_signature(key_line, signature, c.verified_bytes, c.channel);
    if (c.expected_reason.empty()) {
      EXPECT_TRUE(verdict) << c.name << ": " << (verdict ? "" : verdict.error());
    } else {
      ASSERT_FALSE(verdict) << c.name;
      EXPECT_EQ(verdict.error(), c.expected_reason) << c.name;
    }
  }
}

TEST(TrustedCommentHas, MatchesWholeTabSeparatedFieldsOnly) {
  struct Case {
    std::string_view comment;
    std::string_view field;
    bool has;
  };
  // A field matches only as a whole tab-separated piece compared byte for byte. Spaces do not
  // separate fields, case matters, and an empty field matches the empty piece between two tabs.
  const Case cases[] = {
      {"channel:stable", "channel:stable", true},
      {"a\tchannel:stable\tb", "channel:stable", true},
      {"channel:stable ", "channel:stable", false},
      {"channel:stablex", "channel:stable", false},
      {"xchannel:stable\tplatform:win-x64", "channel:stable", false},
      {"platform:win-x64\tchannel:stable\t", "channel:stable", true},
      {"channel:Stable", "channel:stable", false},
      {"a channel:stable", "channel:stable", false},
      {"", "channel:stable", false},
      {"a\t\tb", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_comment_has(c.comment, c.field), c.has) << c.comment << " / " << c.field;
}

}  // namespace
}  // namespace dunmarra
