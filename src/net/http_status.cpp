/*
 * Maps an HTTP status code to its reason phrase through a fixed table of 40 entries kept in
 * ascending code order, which http_reason_phrase binary-searches; a code missing from the table
 * gets an empty view.
 */
#include "net/http_status.h"

#include <algorithm>
#include <array>
#include <utility>

namespace dunmarra {
namespace {

// Sorted by code, so a lookup is a binary search.
constexpr std::array<std::pair<std::uint16_t, std::string_view>, 40> PHRASES{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
}};

}  // namespace

std::string_view http_reason_phrase(std::uint16_t status) {
  // lower_bound finds the first entry not below the code, which is right only while the table
  // stays sorted: an entry added out of order can hide others.
  auto found = std::lower_bound(PHRASES.begin(), PHRASES.end(), status,
                                [](const auto& entry, std::uint16_t code) { return entry.first < code; });
  // A miss lands on a larger code or on the end: 418 stops at 429 and 600 at the end, so both
  // answer empty.
  return found != PHRASES.end() && found->first == status ? found->second : std::string_view{};
}

}  // namespace dunmarra
