#pragma once
// One try at bringing one object (the content with a given SHA-256) into its partial file
// "{sha256}.part" in the download folder, reusing what an earlier try or run left there.
//
// - A shorter partial file is hashed and continued with "Range: bytes={held}-"; a complete one with
//   the right digest is accepted without any request; a longer one, or anything at that name that
//   is not a regular file (a folder, a link, a pipe) or is one with another name (a hard link) or
//   of another owner, is removed and the object fetched anew. A new partial file is created afresh
//   (nothing at the name is opened), and the name is never opened in a way that waits on a FIFO.
// - 206 continues the file only when its Content-Range begins "bytes {held}-"; 200 rewrites it from
//   byte 0, unless it announces a length other than the object's size (Corrupt, the file as it
//   was); 416 and any other 206 are damage (Corrupt, file removed); any other status is Http.
// - Every chunk is hashed before it is written; the file is synced to disk before the digest is
//   compared, so an accepted file survives a crash right after.
// - No byte for `idle_timeout` (30 s), the wait for the response head included, is Offline.
//
// bytesDone of the run and the caller's `counter` rise together, at three moments only: by the
// held length when the file opens for streaming, by each chunk once written, and by the size when
// a complete file is accepted. The attempt never lowers either; it neither retries nor waits nor
// logs (but for from_http_error's own WARN line).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>
#include <variant>

#include "core/error.h"
#include "net/http_client.h"
#include "update/sync/progress.h"

namespace dunmarra {

inline constexpr std::chrono::milliseconds CHUNK_TIMEOUT{30'000};

// A download ended by the run's stop request (another object failed): it does nothing more and
// reports nothing: no log line, no roll-back of bytesDone, no index entry. What it wrote stays.
struct Abandoned {};

using DownloadFailure = std::variant<Error, Abandoned>;

struct AttemptOptions {
  // No byte of the response for this long, head included, ends the attempt as Offline.
  std::chrono::milliseconds idle_timeout = CHUNK_TIMEOUT;
};

enum class RangeMatch { Absent, Match, Mismatch };

// Whether a Content-Range value lets a download continue at `offset`: Match when it begins with
// "bytes {offset}-" byte for byte (the rest is not examined). A value holding a byte other than
// visible ASCII or tab counts as absent.
RangeMatch content_range_matches(std::optional<std::string_view> value, std::uint64_t offset);

// Success: `part_path` holds exactly the object (size bytes with that SHA-256), closed and synced.
// Failure: the Error (Offline, Http, Corrupt with the sha256, Io with the part path, or
// Other "hash task failed: …"), or Abandoned once `stop` was requested.
std::expected<void, DownloadFailure> download_attempt(const HttpClient& client, std::string_view url,
                                                      const std::filesystem::path& part_path,
                                                      std::string_view sha256, std::uint64_t size,
                                                      ProgressState& progress, std::uint64_t& counter,
                                                      const AttemptOptions& options = {}, std::stop_token stop = {});

}  // namespace dunmarra
