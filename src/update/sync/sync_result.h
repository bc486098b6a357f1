#pragma once
// What a successful sync run reports: update_game's reply, also read by the play flow.

#include <cstdint>
#include <string>

namespace dunmarra {

struct UpdateResult {
  std::string version;     // the manifest's version, installed or verified
  std::string serverName;  // the realm's name from the manifest ("" when it gives none)
  std::uint64_t downloaded = 0;  // game files written by the run (files, not distinct contents)
  std::uint64_t removed = 0;     // game files the run removed

  bool operator==(const UpdateResult&) const = default;
};

// Compact JSON with the keys in the order version, serverName, downloaded, removed.
std::string update_result_json(const UpdateResult& result);

}  // namespace dunmarra
