#include "update/digest/file_read_ahead.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"
#include "support/temp_folder.h"

namespace dunmarra {
namespace {

using test::TempFolder;
using test::write_text;

// The pieces reach the consumer whole and in file order, whatever the file's size is against the
// piece size: empty, one short piece, exact multiples of a piece and of the whole buffer, and many
// turns around the buffer with a short last piece.
TEST(ReadAhead, hands_over_every_byte_in_order) {
  TempFolder folder;
  constexpr std::size_t PIECE = 1000;
  std::vector<char> buffer(READ_AHEAD_PIECES * PIECE);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, PIECE - 1, PIECE, READ_AHEAD_PIECES * PIECE,
                                 READ_AHEAD_PIECES * PIECE + 1, 37 * PIECE + 13}) {
    const std::string content = test::patterned_bytes(size);
    const auto path = folder.path() / "data.bin";
    write_text(path, content);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(file.get(), 0);
    std::string received;
    auto read = read_ahead(file.get(), buffer, [&](std::span<const char> piece) {
      EXPECT_LE(piece.size(), PIECE);
      received.append(piece.data(), piece.size());
    });
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(received, content) << size;
  }
}

// A consumer that throws: the exception comes out of read_ahead and the reading thread, which may
// be waiting for room, is let go (the call returns rather than hangs).
TEST(ReadAhead, a_throwing_consumer_lets_the_reader_go) {
  TempFolder folder;
  const auto path = folder.path() / "data.bin";
  write_text(path, test::patterned_bytes(64 * 1000));
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  std::vector<char> buffer(READ_AHEAD_PIECES * 1000);
  int pieces = 0;
  EXPECT_THROW((void)read_ahead(file.get(), buffer,
                                [&](std::span<const char>) {
                                  if (++pieces == 2) throw std::runtime_error("consumer failed");
                                }),
               std::runtime_error);
}

// A buffer too small to cut into pieces is read on the calling thread, a few bytes at a time.
TEST(ReadAhead, a_tiny_buffer_is_read_inline) {
  TempFolder folder;
  const auto path = folder.path() / "data.bin";
  const std::string content = test::patterned_bytes(1001);
  write_text(path, content);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_GE(file.get(), 0);
  std::vector<char> buffer(READ_AHEAD_PIECES - 1);
  std::string received;
  ASSERT_TRUE(read_ahead(file.get(), buffer, [&](std::span<const char> piece) { received.append(piece.data(), piece.size()); }));
  EXPECT_EQ(received, content);
}

TEST(ReadAhead, reports_a_read_error) {
  TempFolder folder;
  FileDescriptor directory(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(directory.get(), 0);
  std::vector<char> buffer(READ_AHEAD_PIECES * 16);
  bool consumed = false;
  auto read = read_ahead(directory.get(), buffer, [&](std::span<const char>) { consumed = true; });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().os_code(), EISDIR);
  EXPECT_FALSE(consumed);
}

}  // namespace
}  // namespace dunmarra
