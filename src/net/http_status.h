#pragma once
// The standard reason phrases of HTTP status codes, for failure texts ("404 Not Found") and for any
// code that writes a status line.

#include <cstdint>
#include <string_view>

namespace dunmarra {

// "Not Found" for 404; "" for a code without a registered phrase.
std::string_view http_reason_phrase(std::uint16_t status);

}  // namespace dunmarra
