#pragma once
// The download of a launcher release: streamed into a new file, run through BLAKE2b-512 on the way
// (the digest that its minisign signature signs), and capped in size, so a hostile or broken server
// can neither fill the disk nor make the launcher read the file twice. Nothing is retried or resumed.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "net/http_client.h"

namespace dunmarra {

using Blake2bDigest = std::array<std::uint8_t, 64>;

struct DownloadCallbacks {
  // After each body chunk is written: its length and the length the server declared, if it did.
  std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)> on_chunk;
  // Once the whole body is on disk, before anything checks it.
  std::function<void()> on_downloaded;
};

struct DownloadLimits {
  std::uint64_t max_bytes = 0;
  // No byte for this long ends the download; 0 = none.
  std::chrono::milliseconds idle_timeout{0};
};

// GETs `url` into `file`, which must not exist yet (it is created 0600 without following links) and
// is flushed to disk before the digest is returned. On failure `file` is removed and the text says
// why: the client's failure, a refused status, a size beyond the cap (declared or counted), a body
// shorter than declared, or a write error naming the file.
std::expected<Blake2bDigest, std::string> download_release(const HttpClient& client, const std::string& url,
                                                           const std::filesystem::path& file, const DownloadLimits& limits,
                                                           const DownloadCallbacks& callbacks, std::stop_token stop = {});

}  // namespace dunmarra
