/*
 * Decodes base64 so that each byte sequence has exactly one accepted text. A constexpr table maps
 * every byte value to its 6-bit value, or to INVALID when the byte is outside the standard
 * alphabet. The decoder rejects text whose length is not a multiple of four, any character that is
 * not in the table, and leftover bits that are not zero.
 */
#include "update/manifest/signature_base64.h"

#include <array>

namespace dunmarra {
namespace {

constexpr std::uint8_t INVALID = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(INVALID);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr auto DECODE = make_decode_table();

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Only the last two characters are examined: "TW==" counts 2 and "TWE=" counts 1. A '=' further
  // left stays among the data characters and is refused by the table.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;

  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  const std::size_t data_chars = text.size() - padding;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::uint8_t value = DECODE[static_cast<unsigned char>(text[i])];
    if (value == INVALID) return std::nullopt;  // also a '=' before the padding
    // Worked example, "TWE=": T=19 and W=22 fill 12 bits and give 'M'. E=4 then gives 'a', and the
    // last 2 bits left over are 00.
    buffer = (buffer << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
      // Only the bits not yet emitted are kept, so the buffer never holds more than 14 bits.
      buffer &= (1u << bits) - 1;
    }
  }
  // Whatever bits are left over must be zero: a non-zero tail is a second spelling of the same bytes.
  if (buffer != 0) return std::nullopt;
  return bytes;
}

}  // namespace dunmarra
