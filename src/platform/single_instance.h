#pragma once
// One launcher per user. The first launcher holds an flock on a file in a private runtime folder
// and listens on a Unix socket beside it; a later start finds the lock taken, connects, says "show
// yourself" and ends. The listening launcher accepts only connections from its own user (checked
// with SO_PEERCRED) and reads nothing from them: the request carries no arguments.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dunmarra {

// $XDG_RUNTIME_DIR/<identifier> when XDG_RUNTIME_DIR is an absolute path, else
// /tmp/<identifier>-<uid>.
std::filesystem::path instance_runtime_folder(std::string_view identifier);

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Creates `folder` (0700, owned by this user; a folder of another user, a symlink or a file there
  // is an error; looser permission bits are tightened), then takes the lock. Primary: the socket
  // listens. Secondary: the request has been sent (or could not be, within `connect_wait`, while
  // the running launcher starts up) and the caller should end.
  static std::expected<SingleInstance, std::string> claim(const std::filesystem::path& folder,
                                                          std::chrono::milliseconds connect_wait);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // The listening socket (non-blocking) of a primary, for the event loop to watch; -1 otherwise.
  int listen_fd() const { return listen_fd_; }

  // Accepts the pending connections; returns how many came from this user. Non-blocking.
  int accept_requests();

 private:
  SingleInstance(Role role, int lock_fd, int listen_fd) : role_(role), lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  void release();

  Role role_ = Role::Secondary;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace dunmarra
