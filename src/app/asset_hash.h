#pragma once
// The perfect hash that finds a page file by its path in constant time. The build tool
// (tools/embed_assets) searches a 64-bit key and one displacement pair per bucket (five keys per
// bucket) under which every path lands in its own slot; the launcher repeats the same arithmetic
// at each request. Both sides include this header, so they cannot drift apart.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dunmarra {

struct AssetHashes {
  std::uint32_t bucket;  // chooses the displacement pair
  std::uint32_t f1;
  std::uint32_t f2;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

inline constexpr std::size_t KEYS_PER_BUCKET = 5;

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// FNV-1a over the path's bytes, seeded with the key, then two avalanche finishers for three
// independent 32-bit values.
constexpr AssetHashes asset_hashes(std::string_view path, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (char c : path) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(h ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

constexpr std::size_t bucket_count_for(std::size_t keys) { return (keys + KEYS_PER_BUCKET - 1) / KEYS_PER_BUCKET; }

// The slot of a path in a table of `slots` entries, given its bucket's displacement.
constexpr std::size_t asset_slot(const AssetHashes& hashes, const Displacement& d, std::size_t slots) {
  const std::uint32_t mixed = d.d2 + hashes.f1 * d.d1 + hashes.f2;  // wraps modulo 2^32 on purpose
  return mixed % slots;
}

}  // namespace dunmarra
