/*
 * Builds the updater's settings from a download base and a public key, renders them as JSON, and
 * checks the key. The key must be 152 base64 characters that decode to a two-line file whose
 * second line is itself base64 of a 42-byte key beginning with "Ed".
 */
#include "app/updater_config.h"

#include <optional>

#include <fmt/format.h>

#include "build_settings.h"

namespace dunmarra {
namespace {

// Strict standard base64: padding only at the end, length a multiple of four.
std::optional<std::string> decode_base64(std::string_view text) {
  // Each group of four characters yields up to three bytes; for example, eight characters ending
  // in "==" give 3 + 1 = 4 bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Padding is accepted only as the third or fourth character of the final group; any
      // character after it fails below.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // a character after padding
      values[k] = value_of(c);
      if (values[k] < 0) return std::nullopt;
    }
    const unsigned triple = (static_cast<unsigned>(values[0]) << 18) | (static_cast<unsigned>(values[1]) << 12) |
                            (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
    out += static_cast<char>((triple >> 16) & 0xff);
    // One padding character drops the last byte; two drop the last two.
    if (padding < 2) out += static_cast<char>((triple >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(triple & 0xff);
  }
  return out;
}

}  // namespace

nlohmann::ordered_json UpdaterConfig::to_json() const {
  nlohmann::ordered_json json;
  json["endpoints"] = endpoints;
  json["pubkey"] = pubkey;
  json["windows"] = nlohmann::ordered_json{{"installMode", install_mode}};
  return json;
}

UpdaterConfig updater_config(std::string_view download_base, std::string_view pubkey) {
  // After fmt, the quadruple braces come out as {{target}} and {{arch}}, left in the URL as
  // placeholders.
  return UpdaterConfig{{fmt::format("{}/launcher/stable/{{{{target}}}}-{{{{arch}}}}.json", download_base)},
                       std::string(pubkey), "passive"};
}

UpdaterConfig built_in_updater_config() { return updater_config(build::DOWNLOAD_BASE, build::UPDATER_PUBLIC_KEY); }

std::expected<void, std::string> check_updater_config(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return std::unexpected(std::string("the updater has no endpoint"));
  if (config.pubkey.size() != 152) {
    return std::unexpected(fmt::format("the updater public key has {} characters instead of 152", config.pubkey.size()));
  }
  const std::optional<std::string> file = decode_base64(config.pubkey);
  if (!file) return std::unexpected(std::string("the updater public key is not base64"));
  const std::size_t first_end = file->find('\n');
  // The file must hold exactly two newlines, the second being its last byte.
  if (first_end == std::string::npos || file->back() != '\n' || file->find('\n', first_end + 1) != file->size() - 1) {
    return std::unexpected(std::string("the updater public key file is not two lines"));
  }
  // The key line excludes the first newline and the final one.
  const std::string_view key_line = std::string_view(*file).substr(first_end + 1, file->size() - first_end - 2);
  const std::optional<std::string> key = decode_base64(key_line);
  // The decoded line must be 42 bytes beginning with "Ed"; bad base64 gets the same message.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed") {
    return std::unexpected(std::string("the updater public key line is not an Ed25519 minisign key"));
  }
  return {};
}

}  // namespace dunmarra
