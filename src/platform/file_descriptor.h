#pragma once
// Owns an open file descriptor and closes it on every path out of a function.

#include <unistd.h>

#include <expected>
#include <utility>

#include "platform/io_error.h"

namespace dunmarra {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor to a new owner, which closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, reporting the error a deferred write may only show at close.
  std::expected<void, IoError> close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(IoError::last());
    return {};
  }

 private:
  int fd_;
};

}  // namespace dunmarra
