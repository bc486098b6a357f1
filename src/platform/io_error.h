#pragma once
// The operating system's report of a failed file, folder or socket operation, and the few I/O
// failures the launcher makes itself. The error type of the core (`Error::Io`) carries one of these
// and reads four things of it: the system error number, its kind, its display text and its debug text.

#include <cerrno>
#include <string>
#include <string_view>

namespace dunmarra {

// The kinds an I/O error is sorted into. Only PermissionDenied changes behaviour (the page's
// "accessDenied" code); the others name the error in debug text.
enum class IoKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  StorageFull,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  CrossesDevices,
  InvalidFilename,
  Other,
  Uncategorized,
};

std::string_view io_kind_name(IoKind kind);
IoKind io_kind_of_errno(int os_code);

class IoError {
 public:
  // An error reported by the system: `os_code` is the errno value.
  static IoError from_errno(int os_code);
  // The current errno as an IoError.
  static IoError last();
  // A failure the launcher makes itself, described by `message`.
  static IoError custom(IoKind kind, std::string message);

  // The errno value, or 0 for an error the launcher made itself.
  int os_code() const { return os_code_; }
  IoKind kind() const { return kind_; }
  bool is_disk_full() const { return os_code_ == ENOSPC || os_code_ == EDQUOT; }
  bool is_permission_denied() const { return kind_ == IoKind::PermissionDenied; }

  // "No such file or directory (os error 2)" for a system error; the message otherwise.
  std::string display() const;
  // `Os { code: 2, kind: NotFound, message: "No such file or directory" }` for a system error;
  // `Custom { kind: InvalidData, error: "…" }` otherwise.
  std::string debug() const;

  bool operator==(const IoError&) const = default;

 private:
  IoError(int os_code, IoKind kind, std::string message)
      : os_code_(os_code), kind_(kind), message_(std::move(message)) {}
  int os_code_ = 0;
  IoKind kind_ = IoKind::Other;
  std::string message_;
};

}  // namespace dunmarra
