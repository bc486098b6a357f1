#pragma once
// How much of a download's time goes into making each file durable: the same files written by six
// threads with and without an fsync each, as the sync and its peers write them.

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace dunmarra::bench {

// {"files", "size", "plain_seconds", "fsync_seconds"}; the files are removed afterwards.
nlohmann::ordered_json probe_writes(const std::filesystem::path& folder, std::uint64_t count, std::uint64_t size);

}  // namespace dunmarra::bench
