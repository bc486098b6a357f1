#pragma once
// The launcher's own updater: reads the release description at one endpoint, offers a release only
// when its version ranks above the running launcher's, downloads it, verifies its minisign
// signature against the release key, and installs it in place of the running launcher.
//
// Safety rules that hold whatever the description says: the endpoint and the download address must
// use an allowed scheme (https only, TLS always verified by the client, redirects never to a weaker
// scheme); nothing of the download runs before its signature is verified; only that verified file
// is installed and started.
//
//   auto updater = Updater::create(client, settings);
//   auto release = updater->check();                       // nullopt: nothing newer
//   updater->download_and_install(**release, callbacks);  // returns only on failure

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "net/http_client.h"
#include "update/launcher/updater_download.h"
#include "update/launcher/updater_install.h"
#include "update/launcher/updater_release.h"

namespace dunmarra {

// The release target of this build: the word in the endpoint and the "platforms" key.
inline constexpr std::string_view UPDATER_TARGET = "linux-x86_64";

struct UpdaterSettings {
  std::string endpoint;
  std::string public_key;  // base64 of the release signer's minisign public key file
  std::string current_version{LAUNCHER_VERSION};
  // The "platforms" keys tried in order.
  std::vector<std::string> target_keys{std::string(UPDATER_TARGET)};
  // Schemes the endpoint and the download address may use. Only tests add "http".
  std::vector<std::string> allowed_schemes{"https"};
  // A build against a local test realm also reaches loopback addresses over plain http.
  LoopbackHttp loopback_http = LoopbackHttp::Refused;
  // The whole request for the release description.
  std::chrono::milliseconds check_timeout{30'000};
  // No byte of the download for this long ends it.
  std::chrono::milliseconds download_idle_timeout{30'000};
  std::uint64_t max_download_bytes = 512ull << 20;
  // Where the private download folder is made (the launcher's data folder).
  std::filesystem::path download_parent;
  // The executable to replace; nullopt: the running one.
  std::optional<std::filesystem::path> install_path;
  // Runs just before the new launcher replaces this process (the shell's clean-up).
  std::function<void()> before_exec;
  ExecProgram exec = exec_in_place;
};

// The largest release description read; anything longer is refused.
inline constexpr std::size_t MAX_RELEASE_DESCRIPTION_BYTES = 1 << 20;

class Updater {
 public:
  // Fails with a text when the endpoint is not an address with an allowed scheme or the running
  // version is not a semantic version.
  static std::expected<Updater, std::string> create(HttpClient client, UpdaterSettings settings);

  // The release on offer when it is newer than the running launcher; nullopt for an equal or lower
  // version or an answer 204. Fails with a text: the request's failure, a refused status, a
  // description that does not read, or a download address with a refused scheme.
  std::expected<std::optional<Release>, std::string> check(std::stop_token stop = {}) const;

  // Downloads `release` (callbacks as in download_release), verifies it and installs it, then runs
  // before_exec and starts it in place of this process. Returns only on failure, with its text, and
  // leaves no downloaded file behind. (An injected exec that returns success stands for a process
  // that was replaced: the call then returns success.)
  std::expected<void, std::string> download_and_install(const Release& release, const DownloadCallbacks& callbacks,
                                                         std::stop_token stop = {}) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(HttpClient client, UpdaterSettings settings, SemanticVersion current)
      : client_(std::move(client)), settings_(std::move(settings)), current_(std::move(current)) {}

  HttpClient client_;
  UpdaterSettings settings_;
  SemanticVersion current_;
};

}  // namespace dunmarra
