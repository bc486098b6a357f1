#pragma once
// UpdaterConfig: the settings of the launcher's own updater, fixed at build time. The stored
// endpoint is a template; the self-update code replaces the list per release channel.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dunmarra {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the release signer's minisign public key file
  std::string install_mode = "passive";

  // {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "passive"}}, in that order.
  nlohmann::ordered_json to_json() const;
};

UpdaterConfig updater_config(std::string_view download_base, std::string_view pubkey);

// The build's own: DOWNLOAD_BASE and UPDATER_PUBLIC_KEY.
UpdaterConfig built_in_updater_config();

// Checks that `pubkey` is what the updater reads: base64 (152 characters) of a public-key file of
// two lines, each ending in a line feed: a comment line, then base64 of 42 bytes (the
// "Ed" algorithm tag, the 8-byte key id, the 32-byte Ed25519 key). The error says what is wrong.
std::expected<void, std::string> check_updater_config(const UpdaterConfig& config);

}  // namespace dunmarra
