#include "app/frontend_assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace dunmarra {

const AssetEntry* AssetTable::find(std::string_view path) const {
  if (entries.empty() || displacements.empty()) return nullptr;
  const AssetHashes hashes = asset_hashes(path, key);
  const Displacement& d = displacements[hashes.bucket % displacements.size()];
  const AssetEntry& entry = entries[asset_slot(hashes, d, entries.size())];
  return entry.path == path ? &entry : nullptr;
}

std::expected<std::string, std::string> decompress_asset(const AssetEntry& entry) {
  std::string bytes(entry.size, '\0');
  std::size_t decoded = entry.size;
  // One extra byte of room would let a longer stream show itself; a stream that needs more than
  // `size` bytes fails here instead, which is the same verdict.
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      entry.compressed.size(), entry.compressed.data(), &decoded, reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(fmt::format("{} does not decompress", entry.path));
  }
  if (decoded != entry.size) {
    return std::unexpected(fmt::format("{} decompresses to {} bytes instead of {}", entry.path, decoded, entry.size));
  }
  return bytes;
}

}  // namespace dunmarra
