#pragma once
// What hashing files from the page cache costs beside the hash itself: the same files hashed by N
// threads reading through a 1 MiB buffer (as the sync's checks do), through a larger buffer, and
// from a memory mapping that skips the copy out of the page cache. A measurement for deciding
// where repair time goes, not a replacement for the launcher's own hashing.

#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

namespace dunmarra::bench {

// The files below `folder`, or with `listed` those paths (relative to it) in that order. Each
// variant hands the files out largest first; with a list, "listed_order_read_1mib_seconds" hands
// them out in the listed order instead.
// {"files", "bytes", "threads", "listed_order_read_1mib_seconds"?, "read_1mib_seconds",
//  "read_8mib_seconds", "mmap_seconds"}
nlohmann::ordered_json probe_hashing(const std::filesystem::path& folder, unsigned threads,
                                     const std::vector<std::filesystem::path>& listed = {});

}  // namespace dunmarra::bench
