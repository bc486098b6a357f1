/*
 * Builds a release corpus that is the same for the same seed and groups. write_corpus first plans
 * every file from the seed and groups. Worker threads then take files largest first, generate each
 * file's bytes from its own seed, hash them while writing to a temporary file, and move the result
 * to objects/{first two hex digits}/{sha256}. Once every file succeeds, the manifest lists the
 * files in plan order with their digests. make_scale_inputs writes no objects; it draws made-up
 * digests and sizes from one generator and pairs that manifest with a matching index.
 */
#include "corpus.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace dunmarra::bench {
namespace {

// This is the number of bytes generated, hashed and written per step. Each worker's buffer of
// CHUNK/8+1 words covers the (length+7)/8 words needed for any length up to CHUNK.
constexpr std::size_t CHUNK = 1 << 20;

// state is advanced through the reference, so repeated calls give successive outputs. It spreads
// one seed over the generator's four words and also derives each file's seed.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// xoshiro256**: fast enough that generating never limits the corpus writer.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    // seed is a by-value copy, so each word takes the next splitmix64 output of that copy.
    for (auto& word : s_) word = splitmix64(seed);
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

// Writes two lowercase digits per byte, high nibble first: the byte 0xa5 becomes "a5".
std::string hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    text[2 * i] = DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = DIGITS[bytes[i] & 15];
  }
  return text;
}

struct PlannedFile {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t seed = 0;
  std::string sha256;  // filled in by the writer
};

std::string file_path(std::size_t group, std::uint64_t number) {
  // Puts 256 files in each d folder. For example, group 1, number 300 gives
  // "Data/g1/d001/f000300.bin", because 300/256 = 1.
  return fmt::format("Data/g{}/d{:03}/f{:06}.bin", group, number / 256, number);
}

// Generates, hashes and stores one file's content; returns its SHA-256.
std::string write_object(const std::filesystem::path& objects, const PlannedFile& file, std::vector<std::uint64_t>& buffer) {
  // The temporary name comes from the file's seed; the final name comes from the digest, which is
  // known only after the last byte.
  const auto temp = objects / fmt::format(".writing-{}", file.seed);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + temp.string());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  Random random(file.seed);
  std::uint64_t left = file.size;
  while (left > 0) {
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK));
    // A short last chunk still takes whole words. For a length of 13, two words (16 bytes) are
    // generated, but only 13 bytes are hashed and written.
    for (std::size_t i = 0; i < (length + 7) / 8; ++i) buffer[i] = random.next();
    const char* bytes = reinterpret_cast<const char*>(buffer.data());
    EVP_DigestUpdate(context.get(), bytes, length);
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop repeats until the chunk is done. A zero
    // or negative result closes the descriptor and throws, leaving the temporary file in place.
    while (written < length) {
      const ssize_t put = ::write(fd, bytes + written, length - written);
      if (put <= 0) {
        ::close(fd);
        throw std::runtime_error("cannot write " + temp.string());
      }
      written += static_cast<std::size_t>(put);
    }
    left -= length;
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &digest_length);
  std::string sha = hex(digest, digest_length);
  // Two planned files with identical content get the same object name; the second rename replaces
  // the first file.
  const auto folder = objects / sha.substr(0, 2);
  std::filesystem::create_directories(folder);
  std::filesystem::rename(temp, folder / sha);
  return sha;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string manifest_text(std::string_view version, const std::vector<PlannedFile>& files) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const PlannedFile& file : files) {
    list.push_back({{"path", file.path}, {"size", file.size}, {"sha256", file.sha256}, {"exec", false}});
  }
  // Entries come in plan order (group, then number), not the largest-first order in which they
  // were written, and every entry has exec set to false.
  nlohmann::ordered_json manifest{
      {"version", version}, {"server", {{"host", "bench.local"}, {"name", "Bench"}}}, {"files", std::move(list)}};
  return manifest.dump();
}

}  // namespace

std::vector<FileGroup> parse_groups(std::string_view text) {
  std::vector<FileGroup> groups;
  // Empty text gives no groups, and a trailing comma simply ends the loop. An empty slice, as in
  // "1x2,,3x4", has no 'x' and throws. For "5000x65536", the 'x' is at 4, giving count 5000 and
  // size 65536.
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view group_text = text.substr(0, comma);
    const std::size_t cross = group_text.find('x');
    FileGroup group;
    if (cross == std::string_view::npos ||
        std::from_chars(group_text.data(), group_text.data() + cross, group.count).ec != std::errc{} ||
        std::from_chars(group_text.data() + cross + 1, group_text.data() + group_text.size(), group.size).ec != std::errc{}) {
      throw std::runtime_error(fmt::format("bad file group '{}' (want COUNTxSIZE)", group_text));
    }
    // A zero-count group is dropped, so later groups shift down and their g numbers in file_path
    // shift with them.
    if (group.count > 0) groups.push_back(group);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  }
  return groups;
}

CorpusSummary write_corpus(const std::filesystem::path& root, std::uint64_t seed, const std::vector<FileGroup>& groups,
                           std::string_view version, unsigned threads) {
  std::vector<PlannedFile> files;
  CorpusSummary summary;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::uint64_t i = 0; i < groups[g].count; ++i) {
      // The group index goes into the high bits and the file number into the low bits before one
      // splitmix64 step. Each file's bytes therefore depend only on seed, g and i, never on which
      // worker writes the file or when.
      std::uint64_t state = seed ^ (static_cast<std::uint64_t>(g) << 48) ^ i;
      files.push_back({file_path(g, i), groups[g].size, splitmix64(state), {}});
      ++summary.files;
      summary.bytes += groups[g].size;
    }
  }
  const auto objects = root / "objects";
  std::filesystem::create_directories(objects);

  // Largest first, so one big file does not finish alone at the end.
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // stable_sort keeps plan order among files of equal size.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::string failure;
  std::mutex failure_mutex;
  {
    // The jthreads join when this block ends, so the code after it sees every worker's digests and
    // any failure message.
    std::vector<std::jthread> workers;
    // At least one worker runs even when threads is 0.
    for (unsigned t = 0; t < std::max(1u, threads); ++t) {
      workers.emplace_back([&] {
        std::vector<std::uint64_t> buffer(CHUNK / 8 + 1);
        // After a failure, workers take no new files, but files already in progress are finished.
        // Only the last message stored is kept.
        while (!failed) {
          const std::size_t at = next.fetch_add(1);
          if (at >= order.size()) return;
          try {
            PlannedFile& file = files[order[at]];
            file.sha256 = write_object(objects, file, buffer);
          } catch (const std::exception& error) {
            std::lock_guard lock(failure_mutex);
            failure = error.what();
            failed = true;
          }
        }
      });
    }
  }
  if (failed) throw std::runtime_error(failure);
  // The manifest is written only when every object was written. The summary counts the planned
  // files and bytes.
  write_text(root / "stable" / "win-x64" / "manifest.json", manifest_text(version, files));
  return summary;
}

ScaleInputs make_scale_inputs(std::uint64_t count, std::uint64_t seed) {
  Random random(seed);
  std::vector<PlannedFile> files;
  files.reserve(count);
  ScaleInputs inputs;
  inputs.index.version = "1.0.0";
  inputs.index.channel = "stable";
  inputs.index.platform = "win-x64";
  inputs.index.server_host = "bench.local";
  for (std::uint64_t i = 0; i < count; ++i) {
    unsigned char digest[32];
    // Each digest takes four generator words, each split into 8 bytes, lowest byte first.
    for (int w = 0; w < 4; ++w) {
      const std::uint64_t word = random.next();
      for (int b = 0; b < 8; ++b) digest[w * 8 + b] = static_cast<unsigned char>(word >> (8 * b));
    }
    // The size falls in 1..1048576, because next() % 2^20 gives 0..1048575 and 1 is added. The
    // seed is 0 because no content is generated.
    PlannedFile file{file_path(0, i), 1 + random.next() % (1 << 20), 0, hex(digest, 32)};
    // Each index entry is keyed by the same path with the same digest and size. Its third value is
    // a fixed base plus i, which differs for every file.
    inputs.index.files[file.path] = Entry{file.sha256, file.size, 1'700'000'000'000'000'000ULL + i};
    files.push_back(std::move(file));
  }
  inputs.manifest_text = manifest_text("1.0.0", files);
  return inputs;
}

}  // namespace dunmarra::bench
