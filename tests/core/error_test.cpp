/*
 * Pins the exact user-facing JSON and debug text of each Error variant listed, and checks the
 * helpers those texts are built from. A parameterized suite compares compact_json of each error's
 * ui() and its error_debug against literal strings. Plain tests then check the hand-written JSON
 * string writer against the JSON library over every single byte, and the half-to-even rounding of
 * megabyte_text. A last test checks that io_error_with_context stores the display text of a path
 * rather than its raw bytes.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace dunmarra {
namespace {

// One row of the table: a variant, the compact JSON its ui() must give and its error_debug text.
// The name becomes the test-name suffix, so it must be a unique identifier.
struct ErrorCase {
  const char* name;
  Error error;
  std::string json;   // error_to_ipc's text
  std::string debug;  // error_debug
};

class ErrorForms : public ::testing::TestWithParam<ErrorCase> {};

// Whole strings are compared, so key order, escaping and message wording all count; in every row
// the keys come out as args, code, message.
TEST_P(ErrorForms, json_text_and_debug_form_are_exact) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(compact_json(c.error.ui()), c.json);
  EXPECT_EQ(error_debug(c.error), c.debug);
  // The message inside the JSON is error_message itself.
  EXPECT_EQ(c.error.ui()["message"], error_message(c.error));
}

// The rows show how the status picks the code: 404 alone gets http404 with no args, the other
// statuses below 500 shown (403, 499, 302) get http with the status in args, and 500 gets http5xx.
// The URL appears only in the debug form. Io errors split by OS error: ENOSPC and EDQUOT give
// diskFullIo with no args, EACCES and EPERM give accessDenied with the path, and others, such as
// ENOENT or a custom error, give io with both err and path.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, ErrorForms,
    ::testing::Values(
        ErrorCase{"offline", Error::Offline{},
                  R"({"args":{},"code":"offline","message":"Can't reach the Dunmarra download server. Check your internet connection and try again."})",
                  "Offline"},
        ErrorCase{"http404", Error::Http{404, "https://dl/x?t=1"},
                  R"({"args":{},"code":"http404","message":"The game files for this channel are not published yet. Try again later, or switch off Test builds."})",
                  R"(Http { status: 404, url: "https://dl/x?t=1" })"},
        ErrorCase{"http403", Error::Http{403, ""},
                  R"({"args":{"status":403},"code":"http","message":"The download server refused the request (error 403)."})",
                  R"(Http { status: 403, url: "" })"},
        ErrorCase{"http499", Error::Http{499, ""},
                  R"({"args":{"status":499},"code":"http","message":"The download server refused the request (error 499)."})",
                  R"(Http { status: 499, url: "" })"},
        ErrorCase{"http302", Error::Http{302, ""},
                  R"({"args":{"status":302},"code":"http","message":"The download server refused the request (error 302)."})",
                  R"(Http { status: 302, url: "" })"},
        ErrorCase{"http500", Error::Http{500, "u"},
                  R"({"args":{"status":500},"code":"http5xx","message":"The download server is having trouble (error 500). Try again in a few minutes."})",
                  R"(Http { status: 500, url: "u" })"},
        ErrorCase{"bad_manifest", Error::BadManifest{"no files"},
                  R"({"args":{"why":"no files"},"code":"badManifest","message":"The update information is invalid (no files). Try again later."})",
                  R"(BadManifest("no files"))"},
        ErrorCase{"bad_signature", Error::BadSignature{"it is not signed"},
                  R"({"args":{"why":"it is not signed"},"code":"badSignature","message":"This update could not be verified as coming from Dunmarra (it is not signed), so nothing was installed. Try again in a few minutes."})",
                  R"(BadSignature("it is not signed"))"},
        ErrorCase{"launcher_too_old", Error::LauncherTooOld{"v0.2.27-beta"},
                  R"({"args":{"need":"v0.2.27-beta"},"code":"launcherTooOld","message":"This game version needs launcher v0.2.27-beta or newer. Restart the launcher to update it."})",
                  R"(LauncherTooOld { need: "v0.2.27-beta" })"},
        ErrorCase{"disk_full", Error::DiskFull{209'715'200, 0},
                  R"({"args":{"free":"0 MB","needed":"200 MB"},"code":"diskFull","message":"Not enough disk space: the update needs 200 MB but only 0 MB is free. Free some space and try again."})",
                  "DiskFull { needed: 209715200, free: 0 }"},
        ErrorCase{"corrupt", Error::Corrupt{"ab12"},
                  R"({"args":{"path":"ab12"},"code":"corrupt","message":"A downloaded file kept arriving damaged (ab12). Check your connection and try again."})",
                  R"(Corrupt("ab12"))"},
        ErrorCase{"io_disk_full", Error::Io{IoError::from_errno(ENOSPC), "/g/a\"b"},
                  R"({"args":{},"code":"diskFullIo","message":"The disk is full. Free some space and try again."})",
                  R"(Io { err: Os { code: 28, kind: StorageFull, message: "No space left on device" }, path: "/g/a\"b" })"},
        ErrorCase{"io_quota", Error::Io{IoError::from_errno(EDQUOT), "/g"},
                  R"({"args":{},"code":"diskFullIo","message":"The disk is full. Free some space and try again."})",
                  R"(Io { err: Os { code: 122, kind: StorageFull, message: "Disk quota exceeded" }, path: "/g" })"},
        ErrorCase{"io_access_denied", Error::Io{IoError::from_errno(EACCES), "C:\\Games\\x"},
                  R"({"args":{"path":"C:\\Games\\x"},"code":"accessDenied","message":"Access denied to C:\\Games\\x. Close the game if it is running and try again."})",
                  R"(Io { err: Os { code: 13, kind: PermissionDenied, message: "Permission denied" }, path: "C:\\Games\\x" })"},
        ErrorCase{"io_not_permitted", Error::Io{IoError::from_errno(EPERM), "/g"},
                  R"({"args":{"path":"/g"},"code":"accessDenied","message":"Access denied to /g. Close the game if it is running and try again."})",
                  R"(Io { err: Os { code: 1, kind: PermissionDenied, message: "Operation not permitted" }, path: "/g" })"},
        ErrorCase{"io_general", Error::Io{IoError::from_errno(ENOENT), "/g/é"},
                  R"j({"args":{"err":"No such file or directory (os error 2)","path":"/g/é"},"code":"io","message":"File error on /g/é: No such file or directory (os error 2)"})j",
                  R"(Io { err: Os { code: 2, kind: NotFound, message: "No such file or directory" }, path: "/g/é" })"},
        ErrorCase{"io_custom", Error::Io{IoError::custom(IoKind::InvalidData, "bad\ttab"), "/g"},
                  "{\"args\":{\"err\":\"bad\\ttab\",\"path\":\"/g\"},\"code\":\"io\",\"message\":\"File error on /g: bad\\ttab\"}",
                  R"(Io { err: Custom { kind: InvalidData, error: "bad\ttab" }, path: "/g" })"},
        ErrorCase{"game_running", Error::GameRunning{},
                  R"({"args":{},"code":"gameRunning","message":"The game is running. Close it first."})", "GameRunning"},
        ErrorCase{"busy", Error::Busy{}, R"({"args":{},"code":"busy","message":"An update is already running."})",
                  "Busy"},
        ErrorCase{"other", Error::Other{"check task failed: x\ny"},
                  "{\"args\":{},\"code\":\"other\",\"message\":\"check task failed: x\\ny\"}",
                  R"(Other("check task failed: x\ny"))"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The hand-written string writer must give exactly what the JSON library writes, for every single
// byte (controls, DEL, bytes of broken UTF-8) and for mixed texts.
TEST(AppendJsonString, writes_what_compact_json_writes) {
  // Covers the empty string, escapes, valid multi-byte text, and stray and truncated sequences;
  // the next loop adds each of the 256 single bytes on its own.
  std::vector<std::string> texts = {"", "plain/path.dat", "quote\" and \\ backslash", "tab\t new\nline",
                                    "d\u00e9j\u00e0 \u4e2d", "broken \xc3 and \xff\xfe", "\xf0\x9f\x98"};
  for (int byte = 0; byte < 256; ++byte) texts.emplace_back(1, static_cast<char>(byte));
  for (const std::string& text : texts) {
    // Starting with x checks that the writer appends after what is already there instead of
    // replacing it.
    std::string appended = "x";
    append_json_string(appended, text);
    // debug_quote makes a failing input readable, since raw control or broken bytes would not
    // print cleanly.
    EXPECT_EQ(appended, "x" + compact_json(nlohmann::json(text))) << debug_quote(text);
  }
}

// Bytes are divided by 1048576 (2^20), so MB here counts MiB. A remainder of exactly .5 goes to
// the even neighbour: 200.5 goes down to 200, while 201.5 and 1.5 go up to 202 and 2.
TEST(MegabyteText, rounds_half_to_even) {
  EXPECT_EQ(megabyte_text(0), "0 MB");
  EXPECT_EQ(megabyte_text(209'715'200), "200 MB");
  EXPECT_EQ(megabyte_text(210'239'488), "200 MB");  // 200.5 MiB
  EXPECT_EQ(megabyte_text(211'288'064), "202 MB");  // 201.5 MiB
  EXPECT_EQ(megabyte_text(1'572'864), "2 MB");      // 1.5 MiB
  // UINT64_MAX / 2^20 is just under 2^44, which rounds up to 17592186044416 without overflow.
  EXPECT_EQ(megabyte_text(UINT64_MAX), "17592186044416 MB");
}

TEST(IoErrorWithContext, takes_the_display_text_of_the_path) {
  // The path holds a byte that is not valid UTF-8; the stored path is its display text, in which
  // that byte is replaced and the rest is kept.
  Error error = io_error_with_context(IoError::from_errno(ENOENT), std::filesystem::path("/data/\xFFname"));
  ASSERT_TRUE(error.is<Error::Io>());
  EXPECT_EQ(error.get_if<Error::Io>()->path, "/data/\xEF\xBF\xBDname");
}

}  // namespace
}  // namespace dunmarra
