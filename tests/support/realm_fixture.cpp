/*
 * Builds what a realm serves and registers it on the loopback server. manifest_json turns a
 * release into JSON listing each file's size, SHA-256 and exec flag. publish serves that manifest,
 * its minisign signature under a path named by the manifest's own hash, and each file under its
 * object path. make_state points an AppState at the server with the realm's key, and
 * object_requests filters the server's request log.
 */
#include "support/realm_fixture.h"

#include <openssl/evp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/fake_app.h"

namespace dunmarra::test {

std::string sha256_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two lower-case hex digits per byte, so 0x0a becomes "0a" and a SHA-256 digest of 32 bytes
  // gives 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::string object_url_path(std::string_view sha256) {
  // A hash beginning "ab12" gives "/objects/ab/ab12…".
  return fmt::format("/objects/{}/{}", sha256.substr(0, 2), sha256);
}

std::string manifest_json(const RealmRelease& release) {
  // ordered_json keeps keys in insertion order, so the same release always dumps to the same text,
  // hash and signature path.
  nlohmann::ordered_json server{{"host", release.server.host}, {"name", release.server.name}};
  if (release.server.registerUrl) server["registerUrl"] = *release.server.registerUrl;
  if (release.server.clientVersion) server["clientVersion"] = *release.server.clientVersion;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const RealmFile& file : release.files) {
    files.push_back({{"path", file.path},
                     {"size", file.content.size()},
                     {"sha256", sha256_of(file.content)},
                     {"exec", file.exec}});
  }
  nlohmann::ordered_json manifest{{"version", release.version}, {"server", server}, {"files", files}};
  // The "removed" key is left out when the list is empty.
  if (!release.removed.empty()) manifest["removed"] = release.removed;
  return manifest.dump();
}

// server_ is declared before keys_, so the server is listening before minisign runs, and the keys
// are removed before the server stops.
RealmFixture::RealmFixture() : keys_(std::make_unique<MinisignKeys>()) {}

std::string RealmFixture::public_key_line() const { return keys_->public_key_line(); }

std::unique_ptr<AppState> RealmFixture::make_state(const TempFolder& root, Settings settings) const {
  auto state = test::make_state(root, std::move(settings), server_.base_url(), std::string(WEBSITE));
  state->config.manifest_public_key = public_key_line();
  return state;
}

void RealmFixture::publish(const RealmRelease& release, std::string_view channel) {
  const std::string manifest = manifest_json(release);
  const std::string folder = fmt::format("/{}/win-x64", channel);
  // respond replaces an earlier script for the same path, which is how a later publish replaces
  // the manifest.
  server_.respond(folder + "/manifest.json", {.body = manifest});
  // The signature's path is named by the manifest's hash, so a client finds it only after fetching
  // the manifest. The trusted comment separates its two fields with a TAB.
  server_.respond(fmt::format("{}/manifest-sigs/{}.sig", folder, sha256_of(manifest)),
                  {.body = keys_->sign(manifest, fmt::format("channel:{}\tplatform:win-x64", channel))});
  for (const RealmFile& file : release.files) server_.respond(object_url_path(sha256_of(file.content)), {.body = file.content});
}

std::vector<std::string> RealmFixture::object_requests() const {
  std::vector<std::string> targets;
  for (const auto& request : server_.requests()) {
    // The whole target is kept, query included.
    if (request.path.starts_with("/objects/")) targets.push_back(request.target);
  }
  return targets;
}

}  // namespace dunmarra::test
