#pragma once
// A small realm for end-to-end tests of the update engine: a loopback download server that serves a
// release's signed manifest and every file's content under its SHA-256, and a throwaway minisign key
// the launcher is configured to trust.
//
//   test::RealmFixture realm;
//   realm.publish({.version = "1.0.0", .files = {{"Data/a.pak", "aaa"}, {"game.exe", "MZ", true}}});
//   auto state = realm.make_state(root);   // downloads from the realm, trusts its key
//   ... sync_game(app, state->http, *state, "stable", SyncMode::Normal, options);
//   realm.object_requests();   // "/objects/ab/ab12…" in arrival order

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"
#include "support/loopback_server.h"
#include "support/minisign_cli.h"
#include "support/temp_folder.h"
#include "update/manifest/manifest.h"

namespace dunmarra::test {

struct RealmFile {
  std::string path;
  std::string content;
  bool exec = false;
};

struct RealmRelease {
  std::string version = "1.0.0";
  std::vector<RealmFile> files;
  std::vector<std::string> removed;
  ServerInfo server{.host = "login.realm.test", .name = "Dunmarra"};
};

// The lower-case hex SHA-256 of `bytes`.
std::string sha256_of(std::string_view bytes);

// The path of an object on the download server: "/objects/{first two digits}/{sha256}".
std::string object_url_path(std::string_view sha256);

// The manifest of a release as the download server publishes it (object form).
std::string manifest_json(const RealmRelease& release);

class RealmFixture {
 public:
  RealmFixture();  // makes the key pair with the minisign command and starts the server

  LoopbackServer& server() { return server_; }
  // The key line to put in AppConfig::manifest_public_key.
  std::string public_key_line() const;

  // An AppState in `root` (see fake_app.h) whose download base is this server and whose manifest
  // key is this realm's; the website base is WEBSITE.
  std::unique_ptr<AppState> make_state(const TempFolder& root, Settings settings = {}) const;
  static constexpr std::string_view WEBSITE = "https://dunmarra.test";

  // Serves `release` on `channel`: the manifest, its signature (trusted comment for that channel and
  // win-x64) and each file's content under its object path. Replaces an earlier release's manifest;
  // objects already served stay.
  void publish(const RealmRelease& release, std::string_view channel = "stable");

  // The request targets for objects, in arrival order.
  std::vector<std::string> object_requests() const;

 private:
  LoopbackServer server_;
  std::unique_ptr<MinisignKeys> keys_;
};

}  // namespace dunmarra::test
