#pragma once
// A seeded release for the bench: pseudo-random file contents stored as the download server lays
// them out (objects/{first two hex digits}/{sha256}) and the manifest that lists them, unsigned
// (bench/run signs it with a throwaway key). The same seed and groups always give the same bytes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "update/sync/index.h"

namespace dunmarra::bench {

struct FileGroup {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
};

// "5000x65536,4x268435456" → {{5000, 65536}, {4, 268435456}}; throws std::runtime_error otherwise.
std::vector<FileGroup> parse_groups(std::string_view text);

struct CorpusSummary {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Writes every object below `root`/objects and the manifest (version `version`) to
// `root`/stable/win-x64/manifest.json, generating and hashing on `threads` threads.
CorpusSummary write_corpus(const std::filesystem::path& root, std::uint64_t seed, const std::vector<FileGroup>& groups,
                           std::string_view version, unsigned threads);

// A manifest of `count` files with made-up digests (no objects) and the index a previous run would
// have left for exactly those files: the inputs of the large-manifest measurement.
struct ScaleInputs {
  std::string manifest_text;
  Index index;
};
ScaleInputs make_scale_inputs(std::uint64_t count, std::uint64_t seed);

}  // namespace dunmarra::bench
