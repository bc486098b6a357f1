/*
 * Measures how long hashing a set of files takes with different ways of getting at their bytes.
 * probe_hashing collects the files and their sizes, runs one untimed pass, and then times hash_all
 * with each variant. hash_all hands out files to a fixed number of jthreads through a shared
 * atomic counter. Each thread makes its own state from the variant (a read buffer, or an unused
 * int when mapping) and records failure in a shared flag. Digests are computed and discarded; only
 * elapsed seconds are reported.
 */
#include "hash_probe.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dunmarra::bench {
namespace {

struct File {
  std::filesystem::path path;
  std::uint64_t size = 0;
};

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Returns false if open fails or a read returns an error. got is 0 only when the loop ended at end
// of file.
bool hash_by_reading(const File& file, std::vector<char>& buffer) {
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  ssize_t got = 0;
  while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) {
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return got == 0;
}

bool hash_mapped(const File& file) {
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  // mmap rejects a length of zero, so empty files skip the mapping and hash no bytes.
  if (file.size > 0) {
    void* mapped = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) {
      ::close(fd);
      return false;
    }
    ::madvise(mapped, file.size, MADV_SEQUENTIAL);
    EVP_DigestUpdate(context.get(), mapped, file.size);
    ::munmap(mapped, file.size);
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return true;
}

// Wall seconds for `threads` workers to hash every file, each taking the next (largest first).
template <typename HashOne>
double hash_all(const std::vector<File>& files, unsigned threads, HashOne hash_one) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        auto state = hash_one.make_state();
        // Each atomic next++ gives an index to exactly one worker, and a worker stops once the
        // index passes the end. A failed file does not stop the other workers.
        for (std::size_t i = next++; i < files.size(); i = next++) {
          if (!hash_one(files[i], state)) failed = true;
        }
      });
    }
  }
  // All workers have joined here, so the time includes starting and joining the threads.
  if (failed) throw std::runtime_error("hash probe could not read a file");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

struct ReadHash {
  std::size_t buffer_size;
  std::vector<char> make_state() const { return std::vector<char>(buffer_size); }
  bool operator()(const File& file, std::vector<char>& buffer) const { return hash_by_reading(file, buffer); }
};

struct MapHash {
  int make_state() const { return 0; }
  bool operator()(const File& file, int&) const { return hash_mapped(file); }
};

}  // namespace

nlohmann::ordered_json probe_hashing(const std::filesystem::path& folder, unsigned threads,
                                     const std::vector<std::filesystem::path>& listed) {
  std::vector<File> files;
  std::uint64_t bytes = 0;
  if (listed.empty()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files.push_back({entry.path(), entry.file_size()});
    }
  } else {
    for (const auto& path : listed) files.push_back({folder / path, std::filesystem::file_size(folder / path)});
  }
  for (const File& file : files) bytes += file.size;
  // The list is copied and sorted before any timed pass; stable_sort keeps the listing order among
  // files of equal size.
  std::vector<File> largest_first = files;
  std::stable_sort(largest_first.begin(), largest_first.end(),
                   [](const File& a, const File& b) { return a.size > b.size; });
  // A thread count of 0 becomes 1.
  threads = std::max(1u, threads);
  // This pass uses the unsorted order and discards its time, but it still throws if a file cannot
  // be read.
  hash_all(files, threads, ReadHash{1 << 20});  // warms the page cache
  nlohmann::ordered_json report;
  report["files"] = files.size();
  report["bytes"] = bytes;
  report["threads"] = threads;
  // Runs only when a list was given, in the listed order, before files is replaced by the
  // largest-first copy.
  if (!listed.empty()) report["listed_order_read_1mib_seconds"] = hash_all(files, threads, ReadHash{1 << 20});
  files = std::move(largest_first);
  // From here on, every variant hashes the same files largest first.
  report["read_1mib_seconds"] = hash_all(files, threads, ReadHash{1 << 20});
  report["read_8mib_seconds"] = hash_all(files, threads, ReadHash{8 << 20});
  report["mmap_seconds"] = hash_all(files, threads, MapHash{});
  return report;
}

}  // namespace dunmarra::bench
