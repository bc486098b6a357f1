/*
 * Exercises download_object, which fetches one content-addressed object through repeated attempts
 * into the temp folder and then places it at every manifest path sharing its digest, recording an
 * entry and counting progress for each path. The fixture sets up a game folder with its temp
 * subfolder, a loopback server, a client and a log capture. It replaces the real pause with one
 * that records each requested duration and returns false once stop is requested. Tests cover
 * retries and their pauses, resuming after a cut, shared content, reuse of a complete partial
 * file, placement failures, a broken entries lock and abandonment; standalone tests check the
 * retry rules and the name helpers.
 */
#include "update/sync/download_object.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "download_test_support.h"
#include "platform/log.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"
#include "update/sync/file_check.h"
#include "update/manifest/manifest_paths.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::LogCapture;
using test::LogEntry;
using test::LoopbackServer;
using test::ScriptedResponse;
using test::TempFolder;

const std::string OBJECT = test::object_bytes(10'000);
const std::string SHA = sha256_hex(OBJECT);

class DownloadObject : public ::testing::Test {
 protected:
  // temp_dir lies under game_dir, so creating it creates the game folder too.
  DownloadObject() { std::filesystem::create_directories(temp_dir); }

  // Every call downloads the same 10000-byte object; only the list of destination files changes.
  std::expected<void, DownloadFailure> download(const std::vector<ManifestFile>& files, std::stop_token stop = {}) {
    PendingObject object{SHA, OBJECT.size(), {}};
    for (const ManifestFile& file : files) object.files.push_back(file);
    // Records the duration under the mutex, because the download may run on another thread, and
    // returns without sleeping so retry tests finish quickly; a stopped token gives false, as
    // pause_unless_stopped does.
    DownloadOptions options{.pause = [this](std::chrono::milliseconds duration, std::stop_token token) {
      std::lock_guard lock(mutex);
      pauses.push_back(duration);
      return !token.stop_requested();
    }};
    return download_object(client, server.base_url(), temp_dir, game_dir, object, progress, entries, options, stop);
  }

  // The object URL and the ".part" path are the names a correctly built error must carry for
  // describe to print the bare outcome.
  std::string outcome(const std::expected<void, DownloadFailure>& result) {
    return test::describe(result, SHA, server.url(test::object_path(SHA)), temp_dir / (SHA + ".part"));
  }

  std::string warn_line(int attempt, const Error& error) {
    return fmt::format("download {} attempt {} failed: {}", SHA, attempt, error_debug(error));
  }

  std::map<std::string, Entry> recorded() { return entries.copy_or({}); }

  std::vector<std::string> temp_names() {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(temp_dir)) names.push_back(item.path().filename());
    return names;
  }

  // Builds the entry expected for a placed file from the file's current mtime, so the comparison
  // proves the recorded mtime matches the file on disk.
  Entry entry_of(const std::string& relative) {
    struct stat status {};
    ::stat((game_dir / relative).c_str(), &status);
    return Entry{SHA, OBJECT.size(), mtime_ns(status)};
  }

  TempFolder root;
  std::filesystem::path game_dir = root / "game";
  std::filesystem::path temp_dir = game_dir / TEMP_DIR_NAME;
  LoopbackServer server;
  HttpClient client = test::download_client();
  ProgressState progress;
  DownloadedEntries entries;
  LogCapture log;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> pauses;
};

const ManifestFile ONE{"Data/one.pak", OBJECT.size(), SHA, false};

// 404 and 400 end after one attempt. A 503 every time gives five attempts with pauses of 1s, 2s,
// 4s and 8s between them. The request count is the number of failures plus one when the download
// succeeds.
TEST_F(DownloadObject, retries_only_transient_failures_with_doubling_pauses) {
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> responses;
    std::string outcome;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::uint16_t> failed_statuses;  // one WARN line each, attempts counted from 1
  };
  const ScriptedResponse ok{.body = OBJECT};
  const Case cases[] = {
      {"404 gives up at once", {{.status = 404}}, "Http 404", {}, {404}},
      {"400 gives up at once", {{.status = 400}}, "Http 400", {}, {400}},
      {"503 every time: five attempts", {{.status = 503}}, "Http 503", {1s, 2s, 4s, 8s}, {503, 503, 503, 503, 503}},
      {"429 then success", {{.status = 429}, ok}, "ok", {1s}, {429}},
      {"408 then 500 then success", {{.status = 408}, {.status = 500}, ok}, "ok", {1s, 2s}, {408, 500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty temp folder, so no partial file from the case before gets
    // resumed.
    std::filesystem::remove_all(temp_dir);
    std::filesystem::create_directories(temp_dir);
    pauses.clear();
    log.clear();
    server.respond_in_order(test::object_path(SHA), c.responses);
    // The server keeps requests from earlier cases, so only the difference from this count belongs
    // to this case.
    const std::size_t requests_before = server.requests().size();

    EXPECT_EQ(outcome(download({ONE})), c.outcome);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(server.requests().size() - requests_before, c.failed_statuses.size() + (c.outcome == "ok" ? 1 : 0));
    std::vector<LogEntry> expected;
    // WARN lines number attempts from 1, one line per failed status in order.
    for (std::size_t i = 0; i < c.failed_statuses.size(); ++i) {
      const Error error = Error::Http{c.failed_statuses[i], server.url(test::object_path(SHA))};
      expected.push_back({"WARN", std::string(log::target::DOWNLOAD), warn_line(static_cast<int>(i + 1), error)});
    }
    EXPECT_EQ(log.entries_for(log::target::DOWNLOAD), expected);
  }
}

TEST_F(DownloadObject, a_cut_takes_its_bytes_back_and_the_next_attempt_resumes_with_range) {
  // The first response is cut after 3000 bytes; the second honours Range and sends the remaining
  // 7000.
  server.respond_in_order(test::object_path(SHA), {{.body = OBJECT, .cut_after_bytes = 3000}, {.body = OBJECT}});

  ASSERT_EQ(outcome(download({ONE})), "ok");
  // Without the roll-back the first attempt's 3000 bytes would be counted twice.
  EXPECT_EQ(progress.bytesDone.load(), OBJECT.size());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("range"), std::nullopt);
  // The resume starts at 3000 because the partial file kept the 3000 bytes received before the
  // cut.
  EXPECT_EQ(requests[1].header("range"), "bytes=3000-");
  EXPECT_EQ(log.entries_for(log::target::DOWNLOAD),
            (std::vector<LogEntry>{{"WARN", std::string(log::target::DOWNLOAD), warn_line(1, Error::Offline{})}}));
  EXPECT_EQ(test::read_text(game_dir / ONE.path), OBJECT);
}

TEST_F(DownloadObject, shared_content_is_fetched_once_and_placed_at_every_path) {
  server.respond(test::object_path(SHA), {.body = OBJECT});
  // a.dat holds wrong content at a target path, which the download must overwrite.
  test::write_text(game_dir / "a.dat", "a damaged copy");
  // A link left at a copy name is replaced, never written through.
  test::write_text(root / "outside.txt", "untouched");
  // The link sits at the name of copy index 0, so the first placement meets it.
  std::filesystem::create_symlink(root / "outside.txt", temp_dir / (SHA + ".0.copy"));
  const std::vector<ManifestFile> files{
      {"a.dat", OBJECT.size(), SHA, false},
      {"Sub/Deeper/b.dat", OBJECT.size(), SHA, false},
      {"bin/Game.exe", OBJECT.size(), SHA, true},
  };

  ASSERT_EQ(outcome(download(files)), "ok");
  EXPECT_EQ(server.requests().size(), 1u);
  for (const ManifestFile& file : files) EXPECT_EQ(test::read_text(game_dir / file.path), OBJECT) << file.path;
  // Once placement is done, the temp folder is empty: both the partial file and the copies are
  // gone.
  EXPECT_TRUE(temp_names().empty());
  EXPECT_EQ(test::read_text(root / "outside.txt"), "untouched");
  EXPECT_EQ(recorded(), (std::map<std::string, Entry>{{"a.dat", entry_of("a.dat")},
                                                      {"Sub/Deeper/b.dat", entry_of("Sub/Deeper/b.dat")},
                                                      {"bin/Game.exe", entry_of("bin/Game.exe")}}));
  EXPECT_EQ(progress.filesDone.load(), 3u);

  // Only the file marked executable gets owner and others exec bits; a.dat must have no exec bit
  // at all.
  const auto mode_of = [&](const char* relative) { return std::filesystem::status(game_dir / relative).permissions(); };
  using std::filesystem::perms;
  EXPECT_EQ(mode_of("bin/Game.exe") & perms::owner_exec, perms::owner_exec);
  EXPECT_EQ(mode_of("bin/Game.exe") & perms::others_exec, perms::others_exec);
  EXPECT_EQ(mode_of("a.dat") & perms::all & (perms::owner_exec | perms::group_exec | perms::others_exec), perms::none);
}

TEST_F(DownloadObject, a_complete_valid_partial_file_is_placed_without_a_request) {
  test::write_text(temp_dir / (SHA + ".part"), OBJECT);

  ASSERT_EQ(outcome(download({ONE})), "ok");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(test::read_text(game_dir / ONE.path), OBJECT);
  EXPECT_EQ(progress.bytesDone.load(), OBJECT.size());
}

TEST_F(DownloadObject, a_placement_failure_keeps_what_was_placed_before) {
  struct Case {
    const char* name;
    std::string obstruction;  // a file written below the game folder
    std::string second_path;  // the object's second file
  };
  // Both fail on game/Blocked: first as the parent folder, then as the target.
  const Case cases[] = {
      {"a file where a folder must be", "Blocked", "Blocked/inner.dat"},
      {"a folder with content where the file must go", "Blocked/x", "Blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(game_dir);
    std::filesystem::create_directories(temp_dir);
    *entries.lock() = {};
    progress.filesDone.store(0);
    server.respond(test::object_path(SHA), {.body = OBJECT});
    test::write_text(game_dir / c.obstruction, "in the way");

    auto result = download({ONE, {c.second_path, OBJECT.size(), SHA, false}});
    // The error must be Io naming game/Blocked; the URL argument is empty because an Io outcome
    // never compares it.
    EXPECT_EQ(test::describe(result, SHA, "", game_dir / "Blocked"), "Io");
    EXPECT_EQ(recorded(), (std::map<std::string, Entry>{{ONE.path, entry_of(ONE.path)}}));
    EXPECT_EQ(progress.filesDone.load(), 1u);
    EXPECT_EQ(test::read_text(temp_dir / (SHA + ".part")), OBJECT);
  }
}

TEST_F(DownloadObject, a_broken_entries_lock_still_places_and_counts_the_file) {
  server.respond(test::object_path(SHA), {.body = OBJECT});
  // An exception is thrown while the entries lock is held; the download must still place and count
  // the file, while no entry is recorded.
  try {
    auto guard = entries.lock();
    throw 1;
  } catch (int) {
  }
  ASSERT_EQ(outcome(download({ONE})), "ok");
  EXPECT_EQ(test::read_text(game_dir / ONE.path), OBJECT);
  EXPECT_TRUE(entries.lock()->empty());
  EXPECT_EQ(progress.filesDone.load(), 1u);
}

TEST_F(DownloadObject, an_abandoned_download_reports_nothing_and_takes_nothing_back) {
  // The server stalls after 4000 bytes, holding the attempt in the middle of the body.
  server.respond(test::object_path(SHA), {.body = OBJECT, .stall_in_body = test::BodyStall{4000}});
  std::stop_source stop;
  std::expected<void, DownloadFailure> result;
  std::jthread worker([&] { result = download({ONE}, stop.get_token()); });
  // Polls about once a millisecond, for up to 5000 rounds, until the 4000 bytes have been counted,
  // and only then requests the stop.
  for (int waited = 0; waited < 5000 && progress.bytesDone.load() < 4000; ++waited) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(progress.bytesDone.load(), 4000u);
  stop.request_stop();
  worker.join();

  // Abandonment logs nothing, keeps the 4000 counted bytes, records no entry and leaves the
  // partial file for a later resume.
  EXPECT_EQ(outcome(result), "Abandoned");
  EXPECT_EQ(progress.bytesDone.load(), 4000u);
  EXPECT_TRUE(log.entries_for(log::target::DOWNLOAD).empty());
  EXPECT_TRUE(log.entries_for(log::target::ERROR).empty());
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(test::read_text(temp_dir / (SHA + ".part")), OBJECT.substr(0, 4000));
}

TEST(PauseUnlessStopped, a_stop_ends_the_pause_at_once) {
  std::stop_source stop;
  stop.request_stop();
  // A stopped token ends even an hour's pause at once with false; a zero pause on a token that is
  // never stopped returns true.
  EXPECT_FALSE(pause_unless_stopped(std::chrono::hours(1), stop.get_token()));
  EXPECT_TRUE(pause_unless_stopped(0ms, std::stop_source().get_token()));
}

TEST(RetryRules, which_errors_are_tried_again_and_how_long_to_wait) {
  // Offline, Corrupt, Other, 5xx, 408 and 429 are retried; other 4xx codes, I/O errors, a full
  // disk and a bad manifest are not.
  const std::pair<Error, bool> cases[] = {
      {Error::Offline{}, true},
      {Error::Corrupt{"x"}, true},
      {Error::Other{"x"}, true},
      {Error::Http{500, ""}, true},
      {Error::Http{599, ""}, true},
      {Error::Http{408, ""}, true},
      {Error::Http{429, ""}, true},
      {Error::Http{404, ""}, false},
      {Error::Http{499, ""}, false},
      {Error::Io{IoError::from_errno(ENOSPC), "p"}, false},
      {Error::DiskFull{1, 0}, false},
      {Error::BadManifest{"x"}, false},
  };
  for (const auto& [error, retried] : cases) EXPECT_EQ(is_retryable(error), retried) << error_debug(error);

  // The first attempt has no pause, and each later one doubles: attempt 2 waits 1000ms and attempt
  // 5 waits 8000ms. With a 1ms unit, attempt 3 waits 4ms. These figures fit unit × 2^(n−1) with a
  // default unit of 500ms.
  EXPECT_EQ(retry_pause(1), 0ms);
  EXPECT_EQ(retry_pause(2), 1000ms);
  EXPECT_EQ(retry_pause(5), 8000ms);
  EXPECT_EQ(retry_pause(3, 1ms), 4ms);
}

TEST(ObjectNames, url_and_download_folder_names) {
  const std::string sha = "ab" + std::string(62, '0');
  // Objects live under /objects/ followed by the digest's first two characters and then the full
  // digest; the partial file is "<sha>.part" and copy n is "<sha>.n.copy" in the temp folder.
  EXPECT_EQ(object_url("http://127.0.0.1:8080", sha), "http://127.0.0.1:8080/objects/ab/" + sha);
  EXPECT_EQ(part_path("/t", sha), std::filesystem::path("/t/" + sha + ".part"));
  EXPECT_EQ(copy_path("/t", sha, 12), std::filesystem::path("/t/" + sha + ".12.copy"));
}

}  // namespace
}  // namespace dunmarra
