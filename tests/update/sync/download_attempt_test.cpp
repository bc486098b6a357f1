/*
 * Exercises download_attempt, which fetches one object into a ".part" file, resuming with a Range
 * header when a shorter prefix is already there, and reports ok or a typed failure. A loopback
 * server plays scripted responses and records each request's Range header. Each case compares the
 * described outcome, the partial file left behind, the ranges asked for and the byte counter with
 * its expectations. Further tests cover a directory, a link or a foreign file at the partial name,
 * a path that cannot be created, a stop requested before the start, and the Content-Range matcher
 * alone.
 */
#include "update/sync/download_attempt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <optional>
#include <vector>

#include "download_test_support.h"
#include "support/loopback_server.h"
#include "support/planted.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::describe;
using test::LoopbackServer;
using test::ScriptedResponse;
using test::TempFolder;

// OBJECT is the 5000-byte payload and SHA its digest, which names both the URL and the partial
// file. DAMAGED has the same length from another seed, so only the digest tells the two apart.
// HEAD is the first 1000 bytes, the prefix a resume starts from.
const std::string OBJECT = test::object_bytes(5000);
const std::string SHA = sha256_hex(OBJECT);
const std::string DAMAGED = test::object_bytes(5000, 2);
const std::string HEAD = OBJECT.substr(0, 1000);

// Reads the file only when the name is a regular file; symlink_status keeps a link at the name
// from being followed, so a link or a directory reads as nullopt, just like a removed file.
std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return std::nullopt;
  return test::read_text(path);
}

// A 206 carrying the bytes after HEAD with honour_range off, so the scripted Content-Range, or its
// absence, is sent as given whatever Range the request carried.
ScriptedResponse partial(std::optional<std::string> content_range) {
  ScriptedResponse response{.status = 206, .body = OBJECT.substr(1000), .honour_range = false};
  if (content_range) response.headers.emplace_back("Content-Range", *content_range);
  return response;
}

struct Case {
  const char* name;
  std::optional<std::string> part_before;  // nullopt: no file
  std::vector<ScriptedResponse> responses;  // empty: nothing asked of the server
  std::string outcome;
  std::optional<std::string> part_after;  // nullopt: removed
  std::vector<std::optional<std::string>> ranges;  // the Range header of each request
  // counter is the attempt's own tally; progress.bytesDone must end equal to it in every case.
  std::optional<std::uint64_t> counted;  // bytesDone after the attempt (nullopt: depends on chunking)
  // The stall cases lower this to 200ms so that silence turns into Offline quickly.
  std::chrono::milliseconds idle = 5s;
};

TEST(DownloadAttempt, partial_file_rules_statuses_and_accounting) {
  // Both scripts are identical and honour Range by default. whole is used where no Range is sent
  // and answers 200 with everything; ranged answers the 1000-byte resume with a 206 carrying the
  // last 4000 bytes.
  const ScriptedResponse whole{.body = OBJECT};
  const ScriptedResponse ranged{.body = OBJECT};  // honours Range: 206 with the rest
  // A 5000-byte partial file with the right digest is kept without a request, while a damaged or
  // 5001-byte one is fetched again from 0. A resume answered with the wrong start, the wrong
  // object or no Content-Range is Corrupt and deletes the file. 404, other 2xx codes, silence and
  // cuts keep what is there. In the cut case 1000 held bytes plus 2000 received give 3000 counted.
  const Case cases[] = {
      {"complete valid partial file: no request", OBJECT, {}, "ok", OBJECT, {}, 5000},
      {"right length, damaged: fetched anew from 0", DAMAGED, {whole}, "ok", OBJECT, {std::nullopt}, 5000},
      {"one byte too long: fetched anew", OBJECT + "x", {whole}, "ok", OBJECT, {std::nullopt}, 5000},
      {"empty: fetched without Range", "", {whole}, "ok", OBJECT, {std::nullopt}, 5000},
      {"no partial file", std::nullopt, {whole}, "ok", OBJECT, {std::nullopt}, 5000},
      {"resumed with Range and appended", HEAD, {ranged}, "ok", OBJECT, {"bytes=1000-"}, 5000},
      {"resume answered from another start", HEAD, {partial("bytes 0-4999/5000")}, "Corrupt", std::nullopt,
       {"bytes=1000-"}, 0},
      {"resume answered for another object", HEAD, {partial("bytes 10000-14999/15000")}, "Corrupt", std::nullopt,
       {"bytes=1000-"}, 0},
      {"resume answered without Content-Range", HEAD, {partial(std::nullopt)}, "Corrupt", std::nullopt,
       {"bytes=1000-"}, 0},
      {"resume answered with an unreadable Content-Range", HEAD, {partial("bytes 1000-\x01")}, "Corrupt",
       std::nullopt, {"bytes=1000-"}, 0},
      {"resume answered 200: rewritten from 0", HEAD, {{.body = OBJECT, .honour_range = false}}, "ok", OBJECT,
       {"bytes=1000-"}, 5000},
      {"206 to a request without Range", std::nullopt,
       {{.status = 206, .headers = {{"Content-Range", "bytes 0-4999/5000"}}, .body = OBJECT}}, "Corrupt",
       std::nullopt, {std::nullopt}, 0},
      {"416", HEAD, {{.status = 416}}, "Corrupt", std::nullopt, {"bytes=1000-"}, 0},
      {"404 leaves the partial file", HEAD, {{.status = 404}}, "Http 404", HEAD, {"bytes=1000-"}, 0},
      {"another 2xx is an HTTP error", HEAD, {{.status = 204}}, "Http 204", HEAD, {"bytes=1000-"}, 0},
      {"silence before the head", HEAD, {{.stall_before_head = test::UNTIL_STOPPED}}, "Offline", HEAD,
       {"bytes=1000-"}, 0, 200ms},
      {"silence in the body keeps what arrived", std::nullopt,
       {{.body = OBJECT, .stall_in_body = test::BodyStall{3000}}}, "Offline", OBJECT.substr(0, 3000),
       {std::nullopt}, 3000, 200ms},
      {"a cut keeps what arrived", HEAD, {{.body = OBJECT, .cut_after_bytes = 2000}}, "Offline",
       HEAD + OBJECT.substr(1000, 2000), {"bytes=1000-"}, 3000},
      {"a body 10 bytes short is kept for resuming", HEAD,
       {{.body = OBJECT.substr(0, 4990), .omit_content_length = true, .honour_range = false}}, "Offline",
       OBJECT.substr(0, 4990), {"bytes=1000-"}, 4990},
      {"more bytes than the object", std::nullopt,
       {{.body = OBJECT + "extra", .chunk_size = 1000, .omit_content_length = true}}, "Corrupt", std::nullopt,
       {std::nullopt}, std::nullopt},
      {"200 announcing another length: refused, the partial file kept", HEAD,
       {{.body = "<html>sign in</html>", .honour_range = false}}, "Corrupt", HEAD, {"bytes=1000-"}, 0},
      {"200 announcing fewer bytes than the object: nothing written", std::nullopt, {{.body = OBJECT.substr(0, 4000)}},
       "Corrupt", std::nullopt, {std::nullopt}, 0},
      {"complete body with another digest", std::nullopt, {{.body = DAMAGED}}, "Corrupt", std::nullopt,
       {std::nullopt}, 5000},
  };
  const HttpClient client = test::download_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    LoopbackServer server;
    // Cases with no responses leave the server unscripted; their empty ranges list then checks
    // that no request was made at all.
    if (!c.responses.empty()) server.respond_in_order(test::object_path(SHA), c.responses);
    const auto part = folder / (SHA + ".part");
    if (c.part_before) test::write_text(part, *c.part_before);
    const std::string url = server.url(test::object_path(SHA));

    ProgressState progress;
    std::uint64_t counter = 0;
    // The attempt receives the shared progress state and its own counter, and it adds the same
    // amounts to both.
    auto result = download_attempt(client, url, part, SHA, OBJECT.size(), progress, counter, {.idle_timeout = c.idle});

    EXPECT_EQ(describe(result, SHA, url, part), c.outcome);
    EXPECT_EQ(file_bytes(part), c.part_after);
    std::vector<std::optional<std::string>> ranges;
    // Requests without a Range header give nullopt, which is what the std::nullopt entries in each
    // case's ranges stand for.
    for (const auto& request : server.requests()) ranges.push_back(request.header("range"));
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(progress.bytesDone.load(), counter);
    // Only the oversized body leaves counted unset, because the byte at which the excess is
    // noticed depends on the 1000-byte chunks.
    if (c.counted) {
      EXPECT_EQ(counter, *c.counted);
    }
  }
}

// A directory at the partial name, or a symlink to a file outside, must be cleared away and the
// object fetched whole with no Range header.
TEST(DownloadAttempt, anything_but_a_file_at_the_partial_name_is_cleared_away) {
  const HttpClient client = test::download_client();
  const std::function<void(const std::filesystem::path&)> makers[] = {
      [](const auto& part) { test::write_text(part / "inside.bin", "x"); },
      [](const auto& part) {
        // The link target holds HEAD, a plausible prefix, so following the link would have
        // produced a resume into the outside file.
        test::write_text(part.parent_path() / "outside.bin", HEAD);
        std::filesystem::create_symlink("outside.bin", part);
      },
  };
  for (const auto& make : makers) {
    TempFolder folder;
    LoopbackServer server;
    server.respond(test::object_path(SHA), {.body = OBJECT});
    const auto part = folder / (SHA + ".part");
    make(part);
    ProgressState progress;
    std::uint64_t counter = 0;
    auto result = download_attempt(client, server.url(test::object_path(SHA)), part, SHA, OBJECT.size(), progress,
                                   counter);
    EXPECT_TRUE(result);
    EXPECT_EQ(file_bytes(part), OBJECT);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("range"), std::nullopt);
    // What a link named is never written through.
    if (std::filesystem::exists(folder / "outside.bin")) {
      EXPECT_EQ(test::read_text(folder / "outside.bin"), HEAD);
    }
  }
}

// A partial file that is not the download's own (a hard link to a file elsewhere, a file of another
// owner) is not continued: it is fetched anew into a new file, and the file it shared its content
// with is left as it was. A FIFO put at the name while the answer is awaited does not hold the
// attempt (nor the busy lock its caller holds).
TEST(DownloadAttempt, a_partial_file_not_of_its_own_is_fetched_anew_never_written_through) {
  struct Case {
    test::Planted planted;  // at the partial file's name before the attempt
    std::function<void(const std::filesystem::path& part)> while_waiting;
  };
  // The FIFO case plants nothing beforehand; its FIFO appears only once the server has seen the
  // request.
  const Case cases[] = {
      {test::hard_link_to_victim(), nullptr},
      {test::file_open_to_everyone(HEAD), nullptr},
      {{"a FIFO planted during the request", [](const auto&, const auto&) {}},
       [](const auto& part) { test::fifo_nobody_reads().plant(part, {}); }},
  };
  const HttpClient client = test::download_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted.name);
    // Only root can give a file away; a file of ours open to everyone is another case.
    if (c.planted.name == "a file open to everyone" && ::geteuid() != 0) continue;
    TempFolder folder;
    LoopbackServer server;
    // The 500ms stall keeps the request waiting while the FIFO is planted at the partial name.
    server.respond(test::object_path(SHA), {.body = OBJECT, .stall_before_head = c.while_waiting ? 500ms : 0ms});
    const auto part = folder / (SHA + ".part");
    const auto victim = folder / "victim";
    test::write_text(victim, HEAD);
    c.planted.plant(part, victim);
    const std::string url = server.url(test::object_path(SHA));

    ProgressState progress;
    std::uint64_t counter = 0;
    // Runs the attempt on another thread so the test can notice if it blocks on the FIFO instead
    // of hanging.
    auto attempt = std::async(std::launch::async, [&] {
      return download_attempt(client, url, part, SHA, OBJECT.size(), progress, counter, {.idle_timeout = 5s});
    });
    if (c.while_waiting) {
      // Plants only after the server has the request, so the FIFO appears while the attempt waits
      // for the response head.
      ASSERT_TRUE(server.wait_for_requests(1));
      c.while_waiting(part);
    }
    // On a timeout, a reader is opened on the FIFO to release the attempt, the test waits for it
    // to finish, and the case is recorded as a failure.
    if (attempt.wait_for(20s) != std::future_status::ready) {
      const test::FifoReader reader(part);
      attempt.wait();
      ADD_FAILURE() << "the attempt waits on the FIFO";
      continue;
    }
    auto result = attempt.get();

    EXPECT_EQ(describe(result, SHA, url, part), "ok");
    // Compared whole, not printed: the bytes are binary.
    EXPECT_TRUE(file_bytes(part) == OBJECT);
    // lstat inspects the name itself; the owner and a link count of 1 show that the result is a
    // new file of the test's own and not the planted one.
    struct stat info {};
    ASSERT_EQ(::lstat(part.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_TRUE(test::read_text(victim) == HEAD);
  }
}

// The parent folder does not exist, so the partial file cannot be created; the error must be Io
// naming that path, with nothing counted.
TEST(DownloadAttempt, a_partial_file_that_cannot_be_created_is_an_io_error_of_its_path) {
  TempFolder folder;
  LoopbackServer server;
  server.respond(test::object_path(SHA), {.body = OBJECT});
  const auto part = folder / "missing-folder" / (SHA + ".part");
  const std::string url = server.url(test::object_path(SHA));
  ProgressState progress;
  std::uint64_t counter = 0;
  auto result = download_attempt(test::download_client(), url, part, SHA, OBJECT.size(), progress, counter);
  EXPECT_EQ(describe(result, SHA, url, part), "Io");
  EXPECT_EQ(counter, 0u);
}

// A token stopped in advance yields Abandoned before any request; the path passed to describe does
// not matter, because Abandoned is returned before any path is compared.
TEST(DownloadAttempt, a_stop_requested_before_it_starts_abandons_it_without_a_request) {
  TempFolder folder;
  LoopbackServer server;
  std::stop_source stop;
  stop.request_stop();
  ProgressState progress;
  std::uint64_t counter = 0;
  const std::string url = server.url(test::object_path(SHA));
  auto result = download_attempt(test::download_client(), url, folder / (SHA + ".part"), SHA, OBJECT.size(), progress,
                                 counter, {}, stop.get_token());
  EXPECT_EQ(describe(result, SHA, url, folder.path()), "Abandoned");
  EXPECT_TRUE(server.requests().empty());
}

// Match needs the lowercase "bytes " unit and exactly the requested start followed by "-", and
// nothing after the dash is checked. Another start, or a capitalised unit, is Mismatch. The last
// two values, with their odd trailing bytes, count as Absent, the same as no header.
TEST(ContentRange, only_the_expected_start_lets_a_download_continue) {
  struct Case {
    std::optional<std::string_view> value;
    std::uint64_t offset;
    RangeMatch expected;
  };
  const Case cases[] = {
      {std::nullopt, 1000, RangeMatch::Absent},
      {"bytes 1000-4999/5000", 1000, RangeMatch::Match},
      {"bytes 1000-", 1000, RangeMatch::Match},
      {"bytes 1000-\tanything", 1000, RangeMatch::Match},
      {"bytes 10000-14999/15000", 1000, RangeMatch::Mismatch},
      {"bytes 0-4999/5000", 1000, RangeMatch::Mismatch},
      {"Bytes 1000-4999/5000", 1000, RangeMatch::Mismatch},
      {"bytes 1000-4999/5000\x7f", 1000, RangeMatch::Absent},
      {"bytes 1000-\xc3\xa9", 1000, RangeMatch::Absent},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_range_matches(c.value, c.offset), c.expected) << c.value.value_or("(absent)");
  }
}

}  // namespace
}  // namespace dunmarra
