/*
 * Times writing `count` files of `size` bytes with six threads into a freshly emptied folder, once
 * plain and once with an fsync per file, then deletes them. The threads claim file numbers from a
 * shared atomic counter. Each file is written as .part and renamed to .bin after it is closed.
 */
#include "write_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace dunmarra::bench {
namespace {

constexpr unsigned WRITERS = 6;

// The sync() first flushes dirty data written earlier, such as the plain run's files, so it is not
// charged to this run.
double write_all(const std::filesystem::path& folder, std::uint64_t count, std::uint64_t size, bool durable) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ::sync();
  // Writes go in blocks of at most 1 MiB: a 3 MiB file takes three writes, and a 100-byte file
  // takes one. A size of 0 writes nothing.
  const std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)), 'x');
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> writers;
    for (unsigned w = 0; w < WRITERS; ++w) {
      writers.emplace_back([&] {
        // Each index is taken by exactly one thread; a thread stops once the counter passes count.
        for (std::uint64_t i = next++; i < count; i = next++) {
          const auto part = folder / fmt::format("{}.part", i);
          const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0) {
            failed = true;
            return;
          }
          for (std::uint64_t left = size; left > 0;) {
            const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            // A short write is marked as failed, but the loop still moves on by the full length.
            if (::write(fd, block.data(), length) != static_cast<ssize_t>(length)) failed = true;
            left -= length;
          }
          if (durable) ::fsync(fd);
          ::close(fd);
          std::filesystem::rename(part, folder / fmt::format("{}.bin", i));
        }
      });
    }
  }
  // The writers' block has ended by this point, so every jthread has joined and the time covers
  // all the files.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (failed) throw std::runtime_error("write probe failed in " + folder.string());
  std::filesystem::remove_all(folder);
  return seconds;
}

}  // namespace

nlohmann::ordered_json probe_writes(const std::filesystem::path& folder, std::uint64_t count, std::uint64_t size) {
  nlohmann::ordered_json report;
  report["files"] = count;
  report["size"] = size;
  report["plain_seconds"] = write_all(folder, count, size, false);
  report["fsync_seconds"] = write_all(folder, count, size, true);
  return report;
}

}  // namespace dunmarra::bench
