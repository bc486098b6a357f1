#pragma once
// The cost of a very large release on the sync's path before any file is touched: the manifest
// read, validated and matched against the installation index, step by step.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace dunmarra::bench {

// Writes `root`/stable/win-x64/manifest.json (to be signed and served) and `root`/index.json.
void write_scale_inputs(const std::filesystem::path& root, std::uint64_t count, std::uint64_t seed);

struct ScaleFetch {
  std::string download_base;
  std::string public_key;
};

// Medians over `repetitions` of: parse_manifest, validate_manifest, parse_index, the match of
// every manifest file with its index entry, their sum; and with `fetch`, the whole fetch_manifest
// (request, signature check, parse, validation) over HTTP.
nlohmann::ordered_json measure_manifest_scale(const std::filesystem::path& root, unsigned repetitions,
                                              const std::optional<ScaleFetch>& fetch);

}  // namespace dunmarra::bench
