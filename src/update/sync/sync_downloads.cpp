#include "update/sync/sync_downloads.h"

#include <exception>
#include <expected>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace dunmarra {
namespace {

// The outcome of one object: true once placed, false when abandoned after a stop, or its error.
std::expected<bool, Error> run_one(const PendingObject& object, const ObjectDownload& download, std::stop_token stop) {
  try {
    auto done = download(object, std::move(stop));
    if (done) return true;
    if (const Error* error = std::get_if<Error>(&done.error())) return std::unexpected(*error);
    return false;
  } catch (const std::exception& e) {
    return std::unexpected(Error::Other{fmt::format("download task failed: {}", e.what())});
  } catch (...) {
    return std::unexpected(Error::Other{"download task failed: unknown exception"});
  }
}

}  // namespace

PendingObjects plan_objects(const std::vector<ManifestFileRef>& to_download) {
  PendingObjects objects;
  for (const ManifestFile& file : to_download) {
    auto [place, inserted] = objects.try_emplace(file.sha256);
    if (inserted) {
      place->second.sha256 = file.sha256;
      place->second.size = file.size;
    }
    place->second.files.push_back(file);
  }
  return objects;
}

std::uint64_t total_bytes(const PendingObjects& objects) {
  std::uint64_t total = 0;
  for (const auto& [sha256, object] : objects) {
    total = object.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                          : total + object.size;
  }
  return total;
}

std::optional<Error> download_objects(const PendingObjects& objects, const ObjectDownload& download,
                                      std::size_t concurrency, std::stop_token caller_stop) {
  std::vector<const PendingObject*> queue;
  for (const auto& [sha256, object] : objects) queue.push_back(&object);

  // One lock decides both "the next object to start" and "the first failure", so no object starts
  // once a failure is recorded or a stop requested.
  std::mutex lock;
  std::size_t next = 0;
  std::size_t placed = 0;
  std::optional<Error> first_failure;
  std::stop_source stop;
  std::stop_callback forward(caller_stop, [&stop] { stop.request_stop(); });

  {
    std::vector<std::jthread> workers;
    const std::size_t count = std::min(std::max<std::size_t>(concurrency, 1), queue.size());
    for (std::size_t w = 0; w < count; ++w) {
      workers.emplace_back([&] {
        while (true) {
          const PendingObject* object = nullptr;
          {
            std::lock_guard guard(lock);
            if (first_failure || next == queue.size() || stop.stop_requested()) return;
            object = queue[next++];
          }
          auto outcome = run_one(*object, download, stop.get_token());
          if (outcome) {
            std::lock_guard guard(lock);
            if (*outcome) ++placed;
            continue;
          }
          {
            std::lock_guard guard(lock);
            // An object that failed on its own after another's failure is ignored as abandoned.
            if (first_failure) return;
            first_failure = std::move(outcome.error());
          }
          stop.request_stop();
          return;
        }
      });
    }
  }  // the workers are joined here

  // Without a failure an object is left unplaced only when the caller stopped the downloads.
  if (!first_failure && placed < queue.size()) first_failure = Error::Other{std::string(DOWNLOADS_STOPPED_TEXT)};
  return first_failure;
}

}  // namespace dunmarra
