/*
 * Implements Updater. create validates the endpoint and the running version once. check fetches
 * and parses the release description and decides whether it is newer. download_and_install
 * fetches, verifies and installs the offered release, then starts it. The key and signature are
 * parsed before any download, and the download lands in a private folder that is removed once
 * download, verification and install are done, so install_over is reached only after the streamed
 * digest has verified against the signature.
 */
#include "update/launcher/updater.h"

#include <fmt/format.h>

#include "support/text.h"
#include "update/manifest/signature.h"
#include "update/manifest/signature_base64.h"

namespace dunmarra {
namespace {

// The parsed release key and signature, kept together so the digest can be checked once the
// download ends.
struct Verification {
  minisign::PublicKey key;
  minisign::Signature signature;
};

// The key and the signature are read before anything is downloaded: a release that can never
// verify costs no download.
std::expected<Verification, std::string> read_verification(std::string_view public_key, std::string_view signature_base64) {
  // Failures are told apart in order (key, then base64, then signature content), each with its own
  // text.
  auto key = minisign::parse_public_key_file_base64(public_key);
  if (!key) return std::unexpected(fmt::format("the release key is unusable: {}", key.error()));
  const auto signature_file = decode_base64_strict(signature_base64);
  if (!signature_file) return std::unexpected(std::string("the release signature is not base64"));
  auto signature = minisign::parse_signature(
      lossy_utf8(std::string_view(reinterpret_cast<const char*>(signature_file->data()), signature_file->size())));
  if (!signature) return std::unexpected(fmt::format("the release signature is unreadable: {}", signature.error()));
  return Verification{*key, std::move(*signature)};
}

}  // namespace

std::expected<Updater, std::string> Updater::create(HttpClient client, UpdaterSettings settings) {
  // The endpoint's scheme is checked once here, so check does not repeat it.
  if (auto usable = check_address(settings.endpoint, settings.allowed_schemes, settings.loopback_http); !usable) {
    return std::unexpected(std::move(usable.error()));
  }
  // Parsed once and kept as current_ for every comparison check makes.
  auto current = parse_semantic_version(settings.current_version);
  if (!current) {
    return std::unexpected(
        fmt::format("the running version {} is not a semantic version: {}", debug_quote(settings.current_version), current.error()));
  }
  return Updater(std::move(client), std::move(settings), std::move(*current));
}

std::expected<std::optional<Release>, std::string> Updater::check(std::stop_token stop) const {
  std::string body;
  bool too_long = false;
  HttpStreamCallbacks collect{.on_chunk = [&](std::span<const char> chunk) {
    // The limit is tested before appending, so body never exceeds MAX_RELEASE_DESCRIPTION_BYTES.
    // With 1048000 bytes held, a 1000-byte chunk would reach 1049000, over 1048576, and ends the
    // stream unappended.
    too_long = body.size() + chunk.size() > MAX_RELEASE_DESCRIPTION_BYTES;
    if (!too_long) body.append(chunk.data(), chunk.size());
    return !too_long;
  }};
  auto head = client_.stream(
      {.url = settings_.endpoint, .headers = {{"Accept", "application/json"}}, .timeout = settings_.check_timeout}, collect, stop);
  // Tested before the request's own result, so the size text wins over whatever stream reports
  // after the callback stopped it.
  if (too_long) {
    return std::unexpected(fmt::format("the release description is longer than {} bytes", MAX_RELEASE_DESCRIPTION_BYTES));
  }
  if (!head) return std::unexpected(head.error().display());
  // 204 means no release on offer and is answered like an equal version.
  if (head->status == 204) return std::nullopt;
  if (head->status < 200 || head->status > 299) return std::unexpected(HttpClient::status_failure(*head).display());

  auto release = parse_release(body, settings_.target_keys);
  if (!release) return std::unexpected(std::move(release.error()));
  // The download address comes from the server, so its scheme is checked before the release is
  // offered.
  if (auto usable = check_address(release->url, settings_.allowed_schemes, settings_.loopback_http); !usable) {
    return std::unexpected(std::move(usable.error()));
  }
  // Only a strictly higher version is offered: with current_ at 1.2.0, a release of 1.2.0 gives
  // nullopt and 1.3.0 is returned.
  if (compare_versions(release->parsed_version, current_) <= 0) return std::nullopt;
  return std::move(*release);
}

std::expected<void, std::string> Updater::download_and_install(const Release& release, const DownloadCallbacks& callbacks,
                                                               std::stop_token stop) const {
  // Checked again here because the Release passed in need not have come from check.
  if (auto usable = check_address(release.url, settings_.allowed_schemes, settings_.loopback_http); !usable) {
    return std::unexpected(std::move(usable.error()));
  }
  auto verification = read_verification(settings_.public_key, release.signature);
  if (!verification) return std::unexpected(std::move(verification.error()));
  std::filesystem::path target;
  // An injected install_path wins. Otherwise the running executable is used, and failing to find
  // it stops the update before any download.
  if (settings_.install_path) {
    target = *settings_.install_path;
  } else if (auto running = running_executable()) {
    target = std::move(*running);
  } else {
    return std::unexpected(fmt::format("the running launcher's file could not be found: {}", running.error().display()));
  }

  // Write access to the target's folder is tested before downloading, so an install that cannot
  // happen costs no download.
  if (auto replaceable = check_replaceable(target); !replaceable) return replaceable;

  auto folder = make_private_folder(settings_.download_parent);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::filesystem::path staged = *folder / "launcher";
  // The lambda gathers the outcome of download, verification and install into one value, so
  // remove_private_folder below runs on each of those paths.
  auto installed = [&]() -> std::expected<void, std::string> {
    const DownloadLimits limits{.max_bytes = settings_.max_download_bytes, .idle_timeout = settings_.download_idle_timeout};
    auto digest = download_release(client_, release.url, staged, limits, callbacks, stop);
    if (!digest) return std::unexpected(std::move(digest.error()));
    // Verifies the digest computed while streaming, so the file is never read back.
    if (auto verified = minisign::verify_prehashed(verification->key, verification->signature, *digest); !verified) {
      return std::unexpected(fmt::format("the download's signature does not verify: {}", verified.error()));
    }
    return install_over(staged, target);
  }();
  // The staged file has already been renamed or copied onto target, so removing the folder does
  // not touch the installed launcher.
  remove_private_folder(*folder);
  if (!installed) return installed;

  // before_exec runs only after a successful install, right before exec.
  if (settings_.before_exec) settings_.before_exec();
  if (auto started = settings_.exec(target); !started) {
    return std::unexpected(fmt::format("could not start the new launcher {}: {}", path_display(target), started.error().display()));
  }
  // Reached only when exec returns success, which the real exec_in_place never does.
  return {};
}

}  // namespace dunmarra
