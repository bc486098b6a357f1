#pragma once
// Reading a large file on a second thread a few pieces ahead of its consumer, so that copying the
// file out of the page cache and hashing it run on two cores instead of one after the other.

#include <cstddef>
#include <expected>
#include <functional>
#include <span>

#include "platform/io_error.h"

namespace dunmarra {

// How many pieces `buffer` is cut into: the reader may be up to this many pieces ahead.
inline constexpr std::size_t READ_AHEAD_PIECES = 4;

// Reads `fd` from its offset to its end into the READ_AHEAD_PIECES pieces of `buffer` in turn,
// handing each filled piece to `consume` in file order on the calling thread. An interrupted read
// is repeated; any other read error ends it (what was consumed stays consumed). When no thread can
// be started, or `buffer` is too small to cut into READ_AHEAD_PIECES pieces, the file is read on
// the calling thread. An exception thrown by `consume` leaves through this call once the reading
// thread has ended.
std::expected<void, IoError> read_ahead(int fd, std::span<char> buffer,
                                        const std::function<void(std::span<const char>)>& consume);

}  // namespace dunmarra
