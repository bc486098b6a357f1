#include "platform/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

namespace dunmarra {
namespace {

constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance.sock";
constexpr std::chrono::milliseconds CONNECT_RETRY{50};
constexpr std::chrono::milliseconds MIN_SEND_WAIT{100};

std::string system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error("cannot create", folder, errno));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(system_error("cannot inspect", folder, errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(fmt::format("{} is not a folder", folder.string()));
  if (info.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(system_error("cannot make private", folder, errno));
  }
  return {};
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof(address.sun_path)) return std::unexpected(fmt::format("{} is too long for a socket", path.string()));
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Tells the running launcher to show itself. False when nobody listens (yet), or when the connection
// and the request did not go through within `limit`: a launcher that stopped accepting (its queue
// full) must not hold every later start in a blocking connect for ever.
bool send_request(const sockaddr_un& address, std::chrono::milliseconds limit) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const timeval wait{.tv_sec = static_cast<time_t>(seconds.count()),
                     .tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(limit - seconds).count())};
  bool sent = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) == 0 &&
              ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (sent) sent = ::send(fd, "show\n", 5, MSG_NOSIGNAL) == 5;
  ::close(fd);
  return sent;
}

}  // namespace

std::filesystem::path instance_runtime_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(identifier);
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid());
}

std::expected<SingleInstance, std::string> SingleInstance::claim(const std::filesystem::path& folder,
                                                                 std::chrono::milliseconds connect_wait) {
  if (auto made = private_folder(folder); !made) return std::unexpected(made.error());
  const std::filesystem::path lock_path = folder / LOCK_NAME;
  auto address = socket_address(folder / SOCKET_NAME);
  if (!address) return std::unexpected(address.error());

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(system_error("cannot open", lock_path, errno));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock_fd);
    if (error != EWOULDBLOCK) return std::unexpected(system_error("cannot lock", lock_path, error));
    // Another launcher holds the lock; it may still be starting and not listen yet.
    const auto deadline = std::chrono::steady_clock::now() + connect_wait;
    const auto attempt_limit = [&] {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      return std::max(left, MIN_SEND_WAIT);  // a zero limit would mean no limit
    };
    while (!send_request(*address, attempt_limit()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(CONNECT_RETRY);
    }
    return SingleInstance(Role::Secondary, -1, -1);
  }

  // We hold the lock, so a socket file left there belongs to a launcher that has ended.
  ::unlink(address->sun_path);
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listen_fd, 16) != 0) {
    const int error = errno;
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return std::unexpected(system_error("cannot listen on", folder / SOCKET_NAME, error));
  }
  return SingleInstance(Role::Primary, lock_fd, listen_fd);
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : role_(other.role_), lock_fd_(std::exchange(other.lock_fd_, -1)), listen_fd_(std::exchange(other.listen_fd_, -1)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this != &other) {
    release();
    role_ = other.role_;
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
  }
  return *this;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (listen_fd_ >= 0) ::close(std::exchange(listen_fd_, -1));
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

int SingleInstance::accept_requests() {
  int accepted = 0;
  while (listen_fd_ >= 0) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: nothing more pending
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid()) ++accepted;
    ::close(fd);
  }
  return accepted;
}

}  // namespace dunmarra
