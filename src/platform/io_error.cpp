/*
 * Sorts errno values into kinds and renders IoError values as display and debug text. An error
 * whose os_code is 0 is one the launcher made itself and shows its own message. Any other code
 * stores only its number and kind, and the system text is looked up through strerror_r each time
 * it is displayed.
 */
#include "platform/io_error.h"

#include <cstring>

#include "support/text.h"

namespace dunmarra {

std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "NotFound";
    case IoKind::PermissionDenied: return "PermissionDenied";
    case IoKind::ConnectionRefused: return "ConnectionRefused";
    case IoKind::ConnectionReset: return "ConnectionReset";
    case IoKind::AlreadyExists: return "AlreadyExists";
    case IoKind::WouldBlock: return "WouldBlock";
    case IoKind::InvalidInput: return "InvalidInput";
    case IoKind::InvalidData: return "InvalidData";
    case IoKind::TimedOut: return "TimedOut";
    case IoKind::WriteZero: return "WriteZero";
    case IoKind::Interrupted: return "Interrupted";
    case IoKind::Unsupported: return "Unsupported";
    case IoKind::UnexpectedEof: return "UnexpectedEof";
    case IoKind::OutOfMemory: return "OutOfMemory";
    case IoKind::StorageFull: return "StorageFull";
    case IoKind::NotADirectory: return "NotADirectory";
    case IoKind::IsADirectory: return "IsADirectory";
    case IoKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoKind::ReadOnlyFilesystem: return "ReadOnlyFilesystem";
    case IoKind::FileTooLarge: return "FileTooLarge";
    case IoKind::ResourceBusy: return "ResourceBusy";
    case IoKind::ExecutableFileBusy: return "ExecutableFileBusy";
    case IoKind::CrossesDevices: return "CrossesDevices";
    case IoKind::InvalidFilename: return "InvalidFilename";
    case IoKind::Other: return "Other";
    case IoKind::Uncategorized: return "Uncategorized";
  }
  // Reached only for a value outside the listed enumerators, such as an integer cast to IoKind.
  return "Uncategorized";
}

// Several codes share one kind: EACCES and EPERM both give PermissionDenied, and ENOSPC and EDQUOT
// both give StorageFull. Any code not listed here, 0 included, gives Uncategorized.
IoKind io_kind_of_errno(int os_code) {
  switch (os_code) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case EEXIST: return IoKind::AlreadyExists;
    case EAGAIN: return IoKind::WouldBlock;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EINTR: return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;
    case ENOMEM: return IoKind::OutOfMemory;
    case ENOSPC:
    case EDQUOT: return IoKind::StorageFull;
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case EFBIG: return IoKind::FileTooLarge;
    case EBUSY: return IoKind::ResourceBusy;
    case ETXTBSY: return IoKind::ExecutableFileBusy;
    case EXDEV: return IoKind::CrossesDevices;
    case ENAMETOOLONG: return IoKind::InvalidFilename;
    default: return IoKind::Uncategorized;
  }
}

namespace {
// The text is copied into a std::string before the function returns, since the pointer may point
// into the local buffer.
std::string system_message(int os_code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char* text = strerror_r(os_code, buffer, sizeof buffer);
  return std::string(text);
}
}  // namespace

IoError IoError::from_errno(int os_code) { return IoError(os_code, io_kind_of_errno(os_code), {}); }

// Reads errno at the moment of the call, so it must come before any other call that may change
// errno.
IoError IoError::last() { return from_errno(errno); }

// Code 0 is what display and debug test for to treat the error as custom.
IoError IoError::custom(IoKind kind, std::string message) { return IoError(0, kind, std::move(message)); }

std::string IoError::display() const {
  // A custom error shows its message exactly as it was given.
  if (os_code_ == 0) return message_;
  return system_message(os_code_) + " (os error " + std::to_string(os_code_) + ")";
}

std::string IoError::debug() const {
  if (os_code_ == 0) {
    return "Custom { kind: " + std::string(io_kind_name(kind_)) + ", error: " + debug_quote(message_) + " }";
  }
  // A system error puts the number first, then the kind name, then the quoted system text.
  return "Os { code: " + std::to_string(os_code_) + ", kind: " + std::string(io_kind_name(kind_)) +
         ", message: " + debug_quote(system_message(os_code_)) + " }";
}

}  // namespace dunmarra
