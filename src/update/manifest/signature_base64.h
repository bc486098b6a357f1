#pragma once
// Strict base64 for the minisign texts: the standard alphabet, '=' padding to a multiple of four,
// no white space, and zero padding bits, so one byte sequence has exactly one accepted spelling.
// Anything looser would let a signature line carry bytes that the signer never wrote.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dunmarra {

// The decoded bytes, or nothing when `text` is not canonical base64.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace dunmarra
