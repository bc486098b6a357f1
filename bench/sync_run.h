#pragma once
// One timed run of the real sync_game against a download server, with what the bench reports of
// it: wall time, the span of the file checks, bytes the checks read, the process's I/O counters and
// its peak memory.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace dunmarra::bench {

struct SyncRunConfig {
  std::string download_base;  // "http://127.0.0.1:PORT/realm"
  std::string public_key;     // the minisign key line the manifest is signed with
  std::filesystem::path data_dir;
  std::filesystem::path game_dir;
  bool repair = false;
  // Count, per file check, the bytes it read (two /proc reads per check: off for timed runs).
  bool count_check_reads = false;
  // Note when each phase begins (a 1 ms progress tick instead of the player's 250 ms).
  bool trace_phases = false;
  // Kill the process (SIGKILL, no clean-up) once this fraction of the download has arrived.
  std::optional<double> kill_at;
};

// {"ok", "error"?, "seconds", "version", "downloaded_files", "removed", "checks", "check_seconds",
//  "check_content_bytes"?, "rchar", "read_bytes", "wchar", "write_bytes", "maxrss_kib", "events",
//  "phases"?: {phase word: seconds from the start to its first event}}
nlohmann::ordered_json run_sync(const SyncRunConfig& config);

}  // namespace dunmarra::bench
