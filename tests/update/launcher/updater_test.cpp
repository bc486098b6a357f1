/*
 * Tests for the launcher's self-update, run against a local loopback server. They cover semantic
 * version parsing and ordering, reading a release description with its platform fallback, and
 * checking addresses against the allowed schemes. They also drive an Updater that checks for a
 * greater release, then downloads, verifies, installs and starts it. The UpdaterTest fixture
 * points its settings at the loopback server and uses minisign keys shared across the suite. Its
 * exec hooks record calls in calls_ rather than starting a program, so tests can assert that
 * nothing was started after a failure and that the download folder was left empty.
 */
#include "update/launcher/updater.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/loopback_server.h"
#include "support/minisign_cli.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using namespace std::chrono_literals;
using test::encode_base64;
using test::ScriptedResponse;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Both schemes are allowed so the fixture's plain-http loopback addresses pass check_address.
const std::vector<std::string> LOOPBACK_SCHEMES = {"http", "https"};

// Bytes that look like nothing in particular and do not compress into one chunk.
std::string launcher_bytes(std::size_t size) {
  // The output is deterministic from the fixed seed, so the same size always gives the same bytes,
  // and a signature made over them matches the body the server sends.
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    // A multiply-add on a 32-bit unsigned state; overflow wraps modulo 2^32, which is defined
    // behaviour for unsigned types.
    state = state * 1103515245u + 12345u;
    // Each byte is the top 8 bits of the state after that step.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Every ordered pair is compared, self-pairs included, and the expected ordering is just the order
// of the two indices. For example, "0.2.26-beta.2" at index 5 against "0.2.26-beta.11" at index 6
// must come out less, so numeric identifiers are not compared as text.
TEST(SemanticVersion, ranks_in_semantic_version_order) {
  // Ascending; the build rows show that no build metadata ranks lowest and numbers compare as numbers.
  const std::vector<std::string> ascending = {
      "0.2.25",        "0.2.26-alpha", "0.2.26-alpha.1", "0.2.26-alpha.beta", "0.2.26-beta", "0.2.26-beta.2",
      "0.2.26-beta.11", "0.2.26-rc.1", "0.2.26",         "0.2.26+1",          "0.2.26+2",    "0.2.26+10",
      "0.2.26+build",  "0.2.27",       "0.10.0",         "1.0.0",
  };
  for (std::size_t left = 0; left < ascending.size(); ++left) {
    for (std::size_t right = 0; right < ascending.size(); ++right) {
      const auto order = compare_versions(parse_semantic_version(ascending[left]).value(),
                                          parse_semantic_version(ascending[right]).value());
      EXPECT_EQ(order, left <=> right) << ascending[left] << " vs " << ascending[right];
    }
  }
}

TEST(SemanticVersion, refuses_what_is_not_a_semantic_version) {
  // Each entry must be refused: two or four parts, a leading zero, an empty pre-release or build,
  // a numeric pre-release with a leading zero, a prefix, a trailing blank, an empty identifier, an
  // underscore, a major one above the largest 64-bit unsigned value, and a negative part.
  for (std::string_view text : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "v1.0.0", "1.0.0 ",
                                "1.0.0-a..b", "1.0.0-a_b", "18446744073709551616.0.0", "1.-1.0"}) {
    EXPECT_FALSE(parse_semantic_version(text).has_value()) << text;
  }
}

TEST(ReleaseDescription, takes_the_download_of_the_first_listed_target) {
  // The keys are in order of preference, and the first key present under "platforms" wins whatever
  // order the JSON lists them in.
  const std::vector<std::string> keys = {"linux-x86_64-special", "linux-x86_64"};
  struct Case {
    std::string document;
    std::string url_or_error;  // the url, or a part of the error text
    bool succeeds;
  };
  // The third case shows that a matching platform entry overrides the top-level url. A "platforms"
  // object with no matching key fails even though no top-level fields exist to fall back on.
  const Case cases[] = {
      {R"({"version":"1.0.0","url":"https://a/top","signature":"s"})", "https://a/top", true},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/second","signature":"s"},
          "linux-x86_64-special":{"url":"https://a/first","signature":"s"}}})",
       "https://a/first", true},
      {R"({"version":"1.0.0","url":"https://a/top","signature":"s","platforms":{"linux-x86_64":{"url":"https://a/p","signature":"s"}}})",
       "https://a/p", true},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://a/w","signature":"s"}}})",
       R"(no platform "linux-x86_64-special" or "linux-x86_64")", false},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/p"}}})", R"(no "signature" for platform)", false},
      {R"({"version":"1.0.0","url":7,"signature":"s"})", R"("url" is not a string)", false},
      {R"({"url":"https://a/top","signature":"s"})", R"(no "version")", false},
      {R"({"version":"1.0","url":"https://a/top","signature":"s"})", "is not a semantic version", false},
      {R"({"version":"1.0.0",)", "not valid JSON", false},
      {R"(["1.0.0"])", "not a JSON object", false},
  };
  for (const auto& [document, expected, succeeds] : cases) {
    const auto release = parse_release(document, keys);
    ASSERT_EQ(release.has_value(), succeeds) << document;
    if (succeeds) {
      EXPECT_EQ(release->url, expected);
      EXPECT_EQ(release->version, "1.0.0");
    } else {
      // Failures are matched by a part of the message, so the wording around it may change.
      EXPECT_THAT(release.error(), HasSubstr(expected)) << document;
    }
  }
}

// A huge version from the server must not make a huge log line or page text.
TEST(ReleaseDescription, quotes_a_refused_version_briefly) {
  // Only the first 100 characters are quoted, followed by an ellipsis, so a 900,000-character
  // version gives an error of bounded length.
  const std::string version(900'000, '7');
  const auto release =
      parse_release(fmt::format(R"({{"version":"{}","url":"https://a/top","signature":"s"}})", version),
                    std::vector<std::string>{"linux-x86_64"});
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error(), "the release description's version \"" + std::string(100, '7') +
                                 "\"\u2026 is not a semantic version: it is not three numbers separated by dots");
}

TEST(ReleaseAddress, allows_only_the_listed_schemes) {
  const std::vector<std::string> https_only = {"https"};
  struct Case {
    std::string_view url;
    const std::vector<std::string>* schemes;
    std::string_view error;  // "" = accepted
  };
  // The scheme is matched without regard to case, as the upper-case HTTPS row shows. A refusal
  // names the allowed schemes joined by " or ".
  const Case cases[] = {
      {"https://download.example/launcher", &https_only, ""},
      {"HTTPS://download.example/launcher", &https_only, ""},
      {"http://download.example/launcher", &https_only,
       R"(the address "http://download.example/launcher" does not use https: insecure transport is not allowed)"},
      {"http://127.0.0.1:80/x", &LOOPBACK_SCHEMES, ""},
      {"ftp://127.0.0.1/x", &LOOPBACK_SCHEMES, "does not use http or https"},
      {"download.example/launcher", &https_only, "it has no scheme"},
      {"https:///launcher", &https_only, "it has no host"},
      {"https://download.example/a b", &https_only, "a blank or a control character"},
  };
  for (const auto& [url, schemes, error] : cases) {
    const auto verdict = check_address(url, *schemes);
    if (error.empty()) {
      EXPECT_TRUE(verdict.has_value()) << url << ": " << verdict.error();
    } else {
      ASSERT_FALSE(verdict.has_value()) << url;
      EXPECT_THAT(verdict.error(), HasSubstr(std::string(error)));
    }
  }
}

TEST(ReleaseAddress, a_local_test_realm_build_takes_plain_http_only_on_the_loopback_interface) {
  const std::vector<std::string> https_only = {"https"};
  const std::pair<std::string_view, bool> cases[] = {
      {"http://127.0.0.1:15480/launcher/stable/linux-x86_64.json", true},
      {"http://localhost/x", true},
      {"HTTP://LocalHost:80/x", true},
      {"http://[::1]:8080/x", true},
      {"http://[::1]", true},
      {"https://download.example/x", true},
      {"http://127.0.0.1@download.example/x", false},
      {"http://127.0.0.1.download.example/x", false},
      {"http://127.0.0.2/x", false},
      {"http://localhost:80x/x", false},
      {"http://download.example/x?host=127.0.0.1", false},
      {"ftp://127.0.0.1/x", false},
  };
  for (const auto& [url, accepted] : cases) {
    EXPECT_EQ(check_address(url, https_only, LoopbackHttp::Allowed).has_value(), accepted) << url;
  }
  // Without the flag the same loopback http address is refused.
  EXPECT_FALSE(check_address("http://127.0.0.1:15480/x", https_only).has_value());
}

class UpdaterTest : public ::testing::Test {
 protected:
  // The keys are made once for the suite and shared by every test. other_keys_ signs with a key
  // the updater's settings do not hold.
  static void SetUpTestSuite() {
    keys_ = std::make_unique<test::MinisignKeys>();
    other_keys_ = std::make_unique<test::MinisignKeys>();
  }
  static void TearDownTestSuite() {
    keys_.reset();
    other_keys_.reset();
  }

  // The settings use short timeouts and a 1,048,576-byte download cap, and keep downloads under
  // root_/data. The exec hook succeeds without starting the program, so an install run returns to
  // the test.
  UpdaterSettings settings() {
    return UpdaterSettings{
        .endpoint = server_.url("/launcher/stable/linux-x86_64.json"),
        .public_key = encode_base64(keys_->public_key_file()),
        .allowed_schemes = LOOPBACK_SCHEMES,
        .check_timeout = 2s,
        .download_idle_timeout = 300ms,
        .max_download_bytes = 1 << 20,
        .download_parent = root_ / "data",
        .install_path = install_path_,
        .before_exec = [this] { calls_.push_back("before_exec"); },
        .exec =
            [this](const std::filesystem::path& program) -> std::expected<void, IoError> {
          calls_.push_back("exec " + program.string());
          return {};
        },
    };
  }
  // value() throws if create refuses the settings, so only tests that expect valid settings use
  // this helper.
  Updater updater(UpdaterSettings settings) { return Updater::create(client_, std::move(settings)).value(); }
  Updater updater() { return updater(settings()); }

  // The signature is the base64 of the whole signature file text. The url always names
  // /files/launcher on this fixture's server.
  Release release(std::string signature) {
    return Release{.version = "0.3.0", .url = server_.url("/files/launcher"), .signature = encode_base64(signature)};
  }

  // What the private download folder's parent holds after a run: nothing may be left behind.
  std::vector<std::string> left_in_data() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // The error_code overload makes a data folder that was never created read as empty instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "data", ignored)) names.push_back(entry.path().filename());
    return names;
  }

  static std::unique_ptr<test::MinisignKeys> keys_;
  static std::unique_ptr<test::MinisignKeys> other_keys_;
  test::TempFolder root_;
  // This initialiser reads root_, so root_ must stay declared above it.
  std::filesystem::path install_path_ = root_ / "bin" / "dunmarra-launcher";
  test::LoopbackServer server_;
  // Each test gets its own client, created before any test body runs.
  HttpClient client_ = HttpClient::create({.user_agent = "test"}).value();
  std::vector<std::string> calls_;
};
std::unique_ptr<test::MinisignKeys> UpdaterTest::keys_;
std::unique_ptr<test::MinisignKeys> UpdaterTest::other_keys_;

TEST_F(UpdaterTest, offers_only_a_greater_version) {
  const auto description = [](std::string_view version, std::string_view url = "https://download.example/l") {
    return fmt::format(R"({{"version":"{}","url":"{}","signature":"c2ln"}})", version, url);
  };
  struct Case {
    ScriptedResponse answer;
    std::optional<std::string> offered;  // nullopt: no update
    std::string error;                   // a part of the failure text; "" = no failure
  };
  // The offers here bound the running version: it is at least 0.2.26 and below 0.2.27-rc.1. A 204
  // means no update. An address, status or size problem is an error rather than "no update".
  const Case cases[] = {
      {{.body = description("0.2.26")}, std::nullopt, ""},
      {{.body = description("0.2.25")}, std::nullopt, ""},
      {{.body = description("0.2.26-rc.1")}, std::nullopt, ""},
      {{.status = 204}, std::nullopt, ""},
      {{.body = description("0.2.27-rc.1")}, "0.2.27-rc.1", ""},
      {{.body = description("0.3.0")}, "0.3.0", ""},
      {{.body = description("0.3.0", "ftp://download.example/l")}, std::nullopt, "does not use http or https"},
      {{.status = 404}, std::nullopt, "404 Not Found"},
      {{.body = "<html>"}, std::nullopt, "not valid JSON"},
      {{.body = std::string(MAX_RELEASE_DESCRIPTION_BYTES + 1, ' ')}, std::nullopt, "longer than"},
  };
  for (const auto& [answer, offered, error] : cases) {
    server_.respond("/launcher/stable/linux-x86_64.json", answer);
    // A fresh Updater per case, so nothing carries over from the previous answer.
    const auto result = updater().check();
    if (!error.empty()) {
      ASSERT_FALSE(result.has_value()) << answer.body;
      EXPECT_THAT(result.error(), HasSubstr(error));
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error();
    // The result is an expected holding an optional release, so success can still mean no offer.
    EXPECT_EQ(result->has_value(), offered.has_value()) << answer.body;
    if (offered && *result) {
      EXPECT_EQ((*result)->version, *offered);
    }
  }
}

TEST_F(UpdaterTest, refuses_an_endpoint_without_https_by_default) {
  UpdaterSettings plain = settings();
  // The default-constructed settings' schemes are https only, so create must refuse the fixture's
  // http endpoint.
  plain.allowed_schemes = UpdaterSettings{}.allowed_schemes;
  const auto built = Updater::create(client_, plain);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), fmt::format("the address \"{}\" does not use https: insecure transport is not allowed", plain.endpoint));
}

TEST_F(UpdaterTest, installs_the_verified_download_and_starts_it) {
  const std::string binary = launcher_bytes(300'000);
  test::write_text(install_path_, "old launcher");
  // 300,000 bytes in 16,384-byte chunks is 18 full chunks plus 5,088 bytes, so on_chunk runs
  // several times and must sum to the whole body.
  server_.respond("/files/launcher", {.body = binary, .chunk_size = 16'384});
  std::uint64_t received = 0;
  int downloaded_calls = 0;
  const DownloadCallbacks callbacks{
      .on_chunk = [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        EXPECT_EQ(total, binary.size());
      },
      .on_downloaded = [&] { ++downloaded_calls; },
  };

  const auto installed = updater().download_and_install(release(keys_->sign(binary, "launcher 0.3.0")), callbacks);

  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(test::read_text(install_path_), binary);
  struct stat status {};
  ASSERT_EQ(::stat(install_path_.c_str(), &status), 0);
  // The installed file must be rwxr-xr-x whatever mode the old launcher had.
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  // before_exec runs first, then exec with the install path itself rather than the download.
  EXPECT_EQ(calls_, (std::vector<std::string>{"before_exec", "exec " + install_path_.string()}));
  EXPECT_EQ(received, binary.size());
  EXPECT_EQ(downloaded_calls, 1);
  EXPECT_THAT(left_in_data(), IsEmpty());
}

TEST_F(UpdaterTest, installs_across_file_systems_through_a_copy_beside_the_target) {
  // /dev/shm is a memory file system on most machines, apart from the temporary folder's.
  struct stat shm {}, temp {};
  // The skip triggers unless /dev/shm exists on a device other than the temporary folder's, so
  // rename alone cannot move the file.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.path().c_str(), &temp) != 0 || shm.st_dev == temp.st_dev) {
    GTEST_SKIP() << "no second file system to install into";
  }
  const std::filesystem::path folder = std::filesystem::path("/dev/shm") / root_.path().filename();
  std::filesystem::create_directories(folder);
  install_path_ = folder / "dunmarra-launcher";
  const std::string binary = launcher_bytes(5'000);
  server_.respond("/files/launcher", {.body = binary});

  const auto installed = updater().download_and_install(release(keys_->sign(binary, "launcher")), {});

  EXPECT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(test::read_text(install_path_), binary);
  // Only the target may remain beside it, so the copy made there must have been renamed into
  // place.
  std::vector<std::filesystem::path> beside(std::filesystem::directory_iterator(folder), {});
  EXPECT_EQ(beside, std::vector<std::filesystem::path>{install_path_});
  // This folder lies outside root_, so its cleanup does not cover it.
  std::filesystem::remove_all(folder);
}

TEST_F(UpdaterTest, a_failed_update_leaves_the_old_launcher_and_no_download) {
  const std::string binary = launcher_bytes(100'000);
  enum class Signer { Good, OtherData, Legacy, OtherKey, Garbage };
  struct Case {
    std::string name;
    Signer signer;
    ScriptedResponse download;
    std::uint64_t max_bytes;
    bool install_path_is_folder;
    std::string error;
  };
  // The cap of 99,999 is one byte under the 100,000-byte body. It is hit from the Content-Length
  // header, or, with that header omitted, by counting 10,000-byte chunks. The stall outlasts the
  // fixture's 300 ms idle timeout.
  const Case cases[] = {
      {"signature of other bytes", Signer::OtherData, {.body = binary}, 1 << 20, false,
       "the download's signature does not verify: The signature verification failed"},
      {"legacy signature", Signer::Legacy, {.body = binary}, 1 << 20, false,
       "the download's signature does not verify: Unexpected signature algorithm"},
      {"another signer", Signer::OtherKey, {.body = binary}, 1 << 20, false,
       "The signature was created with a different key than the one provided"},
      {"unreadable signature", Signer::Garbage, {.body = binary}, 1 << 20, false, "the release signature is unreadable"},
      {"refused status", Signer::Good, {.status = 404}, 1 << 20, false, "404 Not Found"},
      {"declared size above the cap", Signer::Good, {.body = binary}, 99'999, false, "larger than the 99999 bytes"},
      {"counted size above the cap", Signer::Good, {.body = binary, .chunk_size = 10'000, .omit_content_length = true}, 99'999,
       false, "larger than the 99999 bytes"},
      {"cut transfer", Signer::Good, {.body = binary, .cut_after_bytes = 50'000}, 1 << 20, false, "error reading response body"},
      {"stalled transfer", Signer::Good, {.body = binary, .stall_in_body = test::BodyStall{.after_bytes = 1000}}, 1 << 20, false,
       "error reading response body"},
      {"install path is a folder", Signer::Good, {.body = binary}, 1 << 20, true,
       "could not replace " + install_path_.string() + ": Is a directory"},
  };
  // Counts only requests for the launcher file; each matching request adds one.
  const auto downloads = [&] {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == "/files/launcher";
    return count;
  };
  for (const auto& [name, signer, download, max_bytes, install_path_is_folder, error] : cases) {
    SCOPED_TRACE(name);
    // The install path is rebuilt per case, because the folder case leaves a directory where a
    // file would go.
    std::filesystem::remove_all(install_path_);
    if (install_path_is_folder) {
      std::filesystem::create_directories(install_path_ / "inside");
    } else {
      test::write_text(install_path_, "old launcher");
    }
    server_.respond("/files/launcher", download);
    std::string signature;
    switch (signer) {
      case Signer::Good: signature = keys_->sign(binary, "c"); break;
      case Signer::OtherData: signature = keys_->sign(binary + "x", "c"); break;
      case Signer::Legacy: signature = keys_->sign(binary, "c", test::MinisignFormat::Legacy); break;
      case Signer::OtherKey: signature = other_keys_->sign(binary, "c"); break;
      case Signer::Garbage: signature = "not a signature file"; break;
    }
    UpdaterSettings limited = settings();
    limited.max_download_bytes = max_bytes;

    const std::size_t downloads_before = downloads();
    const auto installed = updater(limited).download_and_install(release(signature), {});

    ASSERT_FALSE(installed.has_value());
    EXPECT_THAT(installed.error(), HasSubstr(error));
    // A folder has no text to read, so only the file cases check that the old launcher stays.
    if (!install_path_is_folder) {
      EXPECT_EQ(test::read_text(install_path_), "old launcher");
    }
    // calls_ accumulates across cases, so an exec in any case would fail this check in every later
    // one.
    EXPECT_THAT(calls_, IsEmpty());
    EXPECT_THAT(left_in_data(), IsEmpty());
    // A signature that can never verify costs no download.
    EXPECT_EQ(downloads() - downloads_before, signer == Signer::Garbage ? 0u : 1u);
  }
}

TEST(RunningExecutable, is_this_test_program) {
  const auto path = running_executable();
  ASSERT_TRUE(path.has_value()) << path.error().display();
  // The test binary must be named test_update for this check to hold.
  EXPECT_EQ(path->filename(), "test_update");
  EXPECT_TRUE(path->is_absolute());
}

// The install folder is checked before any request, as the empty request list shows. The error
// carries the OS text and number.
TEST_F(UpdaterTest, fails_before_downloading_when_the_install_folder_is_missing) {
  install_path_ = root_ / "gone" / "dunmarra-launcher";
  server_.respond("/files/launcher", {.body = "new"});

  const auto installed = updater().download_and_install(release(keys_->sign("new", "c")), {});

  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error(), "could not replace " + install_path_.string() + ": No such file or directory (os error 2)");
  EXPECT_THAT(server_.requests(), IsEmpty());
}

}  // namespace
}  // namespace dunmarra
