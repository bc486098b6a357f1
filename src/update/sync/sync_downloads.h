#pragma once
// The sync run's downloads: the files that must be downloaded grouped by content, and the objects
// fetched up to DOWNLOAD_CONCURRENCY at a time on worker threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "update/sync/download_object.h"
#include "update/sync/sync_checks.h"

namespace dunmarra {

inline constexpr std::size_t DOWNLOAD_CONCURRENCY = 6;

// sha256 → the object, in ascending sha256 order. Each object's size is that of the first file
// with its content; its files are every such file in `to_download` order.
using PendingObjects = std::map<std::string, PendingObject>;
PendingObjects plan_objects(const std::vector<ManifestFileRef>& to_download);

// The bytes to fetch: every distinct content counted once (saturating, never wrapping).
std::uint64_t total_bytes(const PendingObjects& objects);

// Fetches and places one object; a stop request abandons it (download_object's contract).
using ObjectDownload = std::function<std::expected<void, DownloadFailure>(const PendingObject&, std::stop_token)>;

// The failure of downloads stopped by their caller: the launcher is ending.
inline constexpr std::string_view DOWNLOADS_STOPPED_TEXT = "the update stopped: the launcher is closing";

// Starts the objects in ascending sha256 order, a new one whenever fewer than `concurrency` run.
// The first object that fails ends the downloads: no further object starts and those in flight are
// asked to stop; they end silently (Abandoned). Returns that first error, or nothing when every
// object succeeded. A stop request on `stop` ends them the same way, with Other(DOWNLOADS_STOPPED_TEXT)
// unless every object was already placed. Every worker has ended when this returns, so nothing
// written late can race the next run on a partial file. An exception from a download counts as its
// failure (Other).
std::optional<Error> download_objects(const PendingObjects& objects, const ObjectDownload& download,
                                      std::size_t concurrency = DOWNLOAD_CONCURRENCY, std::stop_token stop = {});

}  // namespace dunmarra
