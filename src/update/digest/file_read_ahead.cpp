#include "update/digest/file_read_ahead.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace dunmarra {
namespace {

// One read that is repeated when a signal interrupts it: the count, or -1 with errno kept in `error`.
ssize_t read_once(int fd, std::span<char> piece, int& error) {
  while (true) {
    const ssize_t count = ::read(fd, piece.data(), piece.size());
    if (count >= 0 || errno != EINTR) {
      error = count < 0 ? errno : 0;
      return count;
    }
  }
}

std::expected<void, IoError> read_inline(int fd, std::span<char> buffer,
                                         const std::function<void(std::span<const char>)>& consume) {
  if (buffer.empty()) return std::unexpected(IoError::from_errno(EINVAL));  // a read of 0 bytes looks like the end
  while (true) {
    int error = 0;
    const ssize_t count = read_once(fd, buffer, error);
    if (count < 0) return std::unexpected(IoError::from_errno(error));
    if (count == 0) return {};
    consume(buffer.first(static_cast<std::size_t>(count)));
  }
}

// The pieces handed from the reading thread to the consuming one. Counts only grow: piece k lives
// in slot k % READ_AHEAD_PIECES, filled once `filled` > k and free again once `consumed` > k.
struct Handover {
  std::mutex mutex;
  std::condition_variable changed;
  std::array<std::size_t, READ_AHEAD_PIECES> lengths{};
  std::size_t filled = 0;
  std::size_t consumed = 0;
  bool ended = false;      // the reader met the end of the file or an error
  bool abandoned = false;  // the consumer left early: the reader must not wait for room
  std::optional<IoError> failure;
};

void read_pieces(int fd, std::span<char> buffer, std::size_t piece_size, Handover& handover) {
  for (std::size_t k = 0;; ++k) {
    {
      std::unique_lock lock(handover.mutex);
      handover.changed.wait(lock, [&] { return handover.abandoned || handover.filled - handover.consumed < READ_AHEAD_PIECES; });
      if (handover.abandoned) return;
    }
    int error = 0;
    const ssize_t count = read_once(fd, buffer.subspan((k % READ_AHEAD_PIECES) * piece_size, piece_size), error);
    {
      std::lock_guard lock(handover.mutex);
      if (count < 0) handover.failure = IoError::from_errno(error);
      if (count <= 0) {
        handover.ended = true;
      } else {
        handover.lengths[k % READ_AHEAD_PIECES] = static_cast<std::size_t>(count);
        ++handover.filled;
      }
    }
    handover.changed.notify_all();
    if (count <= 0) return;
  }
}

}  // namespace

std::expected<void, IoError> read_ahead(int fd, std::span<char> buffer,
                                        const std::function<void(std::span<const char>)>& consume) {
  const std::size_t piece_size = buffer.size() / READ_AHEAD_PIECES;
  if (piece_size == 0) return read_inline(fd, buffer, consume);
  Handover handover;
  struct Release {
    Handover& handover;
    ~Release() {
      {
        std::lock_guard lock(handover.mutex);
        handover.abandoned = true;
      }
      handover.changed.notify_all();
    }
  };
  std::jthread reader;
  try {
    reader = std::jthread([&] { read_pieces(fd, buffer, piece_size, handover); });
  } catch (const std::system_error&) {
    return read_inline(fd, buffer, consume);
  }
  // Ended before the reader's thread is joined: should consuming ever throw, the reader (which
  // may be waiting for room) is let go instead of being waited for.
  const Release release{handover};
  for (std::size_t k = 0;; ++k) {
    std::size_t length = 0;
    {
      std::unique_lock lock(handover.mutex);
      handover.changed.wait(lock, [&] { return handover.filled > k || handover.ended; });
      if (handover.filled <= k) break;  // ended, and every filled piece is consumed
      length = handover.lengths[k % READ_AHEAD_PIECES];
    }
    consume(buffer.subspan((k % READ_AHEAD_PIECES) * piece_size, length));
    {
      std::lock_guard lock(handover.mutex);
      ++handover.consumed;
    }
    handover.changed.notify_all();
  }
  reader.join();
  if (handover.failure) return std::unexpected(*handover.failure);
  return {};
}

}  // namespace dunmarra
