#include "platform/single_instance.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/file_descriptor.h"
#include "platform/files.h"

namespace dunmarra {
namespace {

constexpr const char* LOCK_NAME = "instance.lock";
constexpr std::string_view ANSWER = "ok\n";
// The answer of a launcher that is ending: its window has gone and will not come back.
constexpr std::string_view CLOSING_ANSWER = "closing\n";
constexpr std::chrono::milliseconds CONNECT_RETRY{50};
constexpr std::chrono::milliseconds MIN_ATTEMPT_WAIT{100};
// A socket path is a few dozen bytes; anything longer in the lock file is not ours.
constexpr std::size_t MAX_RECORDED_PATH = 4096;

std::string system_error(std::string_view what, const std::filesystem::path& path, int error) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(error));
}

std::unexpected<InstanceFailure> broken(std::string text) {
  return std::unexpected(InstanceFailure{InstanceFailure::Kind::Broken, std::move(text)});
}

std::expected<void, std::string> private_folder(const std::filesystem::path& folder) {
  // Missing parents are the player's alone too (a missing XDG_RUNTIME_DIR); a failure shows below.
  (void)create_folders(folder.parent_path());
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
  if (path.native().empty() || path.native().size() >= sizeof(address.sun_path)) {
    return std::unexpected(fmt::format("{} is not usable for a socket", path.string()));
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// One socket per data folder: launchers of two data folders (two installations) may share a
// runtime folder without taking each other's socket. FNV-1a: stable across builds and runs.
std::filesystem::path socket_path_for(const std::filesystem::path& runtime_folder, const std::filesystem::path& data_dir) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : data_dir.native()) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  return runtime_folder / fmt::format("instance-{:016x}.sock", hash);
}

timeval timeval_of(std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return timeval{.tv_sec = static_cast<time_t>(seconds.count()),
                 .tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(wait - seconds).count())};
}

enum class Answer {
  None,     // nobody listens (yet), or it accepted nothing or did not answer in time
  Shown,    // the running launcher brings its window forward
  Closing,  // the running launcher is ending
};

// Asks the launcher listening at `address` to show itself, waiting at most `limit` for its answer:
// a start must never wait for ever on a launcher that cannot answer (stopped, hung).
Answer send_request(const sockaddr_un& address, std::chrono::milliseconds limit) {
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return Answer::None;
  const timeval wait = timeval_of(limit);
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait)) != 0 ||
      ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) != 0 ||
      ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return Answer::None;
  }
  // Whoever listens there must be this user's launcher: a socket path from the lock file is
  // trusted only as far as its owner.
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
    return Answer::None;
  }
  // The connection is the request; nothing is sent, so the answering side never closes on unread
  // bytes (which would reset the connection before its answer is read).
  char buffer[16];
  const ssize_t count = ::recv(socket.get(), buffer, sizeof(buffer), MSG_WAITALL);
  const std::string_view answer(buffer, count > 0 ? static_cast<std::size_t>(count) : 0);
  if (answer == ANSWER) return Answer::Shown;
  if (answer == CLOSING_ANSWER) return Answer::Closing;
  return Answer::None;
}

// Takes the lock once the launcher holding it has ended, trying until `limit` has passed.
bool lock_when_released(int lock_fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(CONNECT_RETRY);
  }
  return true;
}

// The socket path the running launcher recorded: nullopt while it has not written it yet, "" when
// it runs without a socket.
std::optional<std::filesystem::path> recorded_socket_path(int lock_fd) {
  char buffer[MAX_RECORDED_PATH];
  const ssize_t count = ::pread(lock_fd, buffer, sizeof(buffer), 0);
  if (count <= 0 || static_cast<std::size_t>(count) == sizeof(buffer)) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(count));
  if (!text.ends_with('\n')) return std::nullopt;  // still being written
  return std::filesystem::path(std::string(text.substr(0, text.size() - 1)));
}

// Only the first attempts race another start; beyond them something keeps replacing the name.
constexpr int LOCK_ATTEMPTS = 5;

enum class LockHolder { Us, Another };

bool same_file(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A lock file this launcher made: a regular file of this user, closed to others, with no other
// name (through a hard link our record would be written into the file it shares).
bool is_own_lock_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Puts a new lock file at `lock_path`, locked before its name appears, in place of the object there
// (whose lock the caller holds, so no other start uses this temporary name). Answers its descriptor.
std::expected<int, std::string> replace_lock_file(const std::filesystem::path& lock_path) {
  const std::filesystem::path temporary = tmp_sibling(lock_path);
  auto created = create_fresh_file(temporary);
  if (!created) return std::unexpected(system_error("cannot create", temporary, created.error().os_code()));
  if (::flock(created->get(), LOCK_EX | LOCK_NB) != 0 || ::rename(temporary.c_str(), lock_path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error("cannot replace", lock_path, error));
  }
  return created->release();
}

// Opens instance.lock into `fd` and tries its lock: Us when this start holds it, Another when a
// running launcher does. The file is never opened in a way that waits, nor written while it is
// anything but a file this launcher made: what else is found at the name is replaced, after its lock
// is ours. The lock counts only for the file the name still holds once it is taken, since another
// start may have replaced the name meanwhile.
std::expected<LockHolder, std::string> open_instance_lock(const std::filesystem::path& lock_path, int& fd) {
  for (int attempt = 0; attempt < LOCK_ATTEMPTS; ++attempt) {
    if (fd >= 0) ::close(fd);
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, PRIVATE_FILE_MODE);
    if (fd < 0) {
      const int error = errno;
      // A link at the name (never followed) is no lock anyone holds: removed, the next attempt
      // creates the file.
      if (error == ELOOP && ::unlink(lock_path.c_str()) == 0) continue;
      return std::unexpected(system_error("cannot open", lock_path, error));
    }
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) return std::unexpected(system_error("cannot lock", lock_path, errno));
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0) return std::unexpected(system_error("cannot inspect", lock_path, errno));
    if (::lstat(lock_path.c_str(), &named) != 0 || !same_file(opened, named)) continue;
    if (!locked) return LockHolder::Another;
    if (is_own_lock_file(opened)) return LockHolder::Us;
    auto replaced = replace_lock_file(lock_path);
    if (!replaced) return std::unexpected(replaced.error());
    ::close(fd);
    fd = *replaced;
    return LockHolder::Us;
  }
  return std::unexpected(fmt::format("cannot lock {}: something keeps replacing it", lock_path.string()));
}

bool record_socket_path(int lock_fd, const std::filesystem::path& path) {
  const std::string text = path.string() + "\n";
  return ::ftruncate(lock_fd, 0) == 0 &&
         ::pwrite(lock_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

// The primary's lock, socket and answering thread. The thread answers every connection of this
// user with ANSWER and counts it on `requests`, an eventfd the event loop watches; once the
// launcher is closing, with CLOSING_ANSWER, uncounted.
struct SingleInstance::Listener {
  int lock_fd = -1;
  int listen_fd = -1;
  int requests = -1;
  int stop = -1;
  std::filesystem::path socket_path;
  // One decision between an answer and the start of the close: a request is either counted and
  // told "ok" before the close begins (begin_closing hands it back), or told "closing".
  std::mutex answer_mutex;
  bool closing = false;
  std::jthread thread;

  ~Listener() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop, &one, sizeof(one));
      thread.join();
    }
    for (const int fd : {listen_fd, requests, stop, lock_fd}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // The socket side: the private runtime folder, the listening socket and the events. The lock is
  // ours, so a socket file left at our path belongs to a launcher that has ended.
  std::expected<void, std::string> start_listening(const InstancePlaces& places) {
    if (auto made = private_folder(places.runtime_folder); !made) return std::unexpected(made.error());
    socket_path = socket_path_for(places.runtime_folder, places.data_dir);
    auto address = socket_address(socket_path);
    if (!address) return std::unexpected(address.error());
    ::unlink(address->sun_path);
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::listen(listen_fd, 16) != 0) {
      return std::unexpected(system_error("cannot listen on", socket_path, errno));
    }
    requests = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stop = ::eventfd(0, EFD_CLOEXEC);
    if (requests < 0 || stop < 0) return std::unexpected(fmt::format("cannot make an event: {}", std::strerror(errno)));
    return {};
  }

  // Closes whatever of the socket side was made, leaving the lock alone.
  void close_socket_side() {
    for (int* fd : {&listen_fd, &requests, &stop}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    socket_path.clear();
  }

  void answer_requests() {
    pollfd watched[2] = {{.fd = listen_fd, .events = POLLIN, .revents = 0}, {.fd = stop, .events = POLLIN, .revents = 0}};
    while (true) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLNVAL)) != 0) return;
      while (true) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR) continue;
          break;  // EAGAIN: nothing more pending
        }
        ucred peer{};
        socklen_t length = sizeof(peer);
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid()) {
          std::string_view answer = CLOSING_ANSWER;
          {
            std::lock_guard lock(answer_mutex);
            if (!closing) {
              // Counted before the answer: a start that has its answer finds its request counted.
              const std::uint64_t one = 1;
              (void)!::write(requests, &one, sizeof(one));
              answer = ANSWER;
            }
          }
          (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ::close(fd);
      }
    }
  }
};

std::filesystem::path instance_runtime_folder(std::string_view identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / std::string(identifier);
  return std::filesystem::path("/tmp") / fmt::format("{}-{}", identifier, ::geteuid());
}

SingleInstance::SingleInstance(Role role, std::unique_ptr<Listener> listener, std::string socket_problem)
    : role_(role), listener_(std::move(listener)), socket_problem_(std::move(socket_problem)) {}

std::expected<SingleInstance, InstanceFailure> SingleInstance::claim(const InstancePlaces& places,
                                                                     std::chrono::milliseconds answer_wait,
                                                                     std::chrono::milliseconds closing_wait) {
  // Without a data folder there is nothing to guard; set-up stops the start with the reason.
  if (places.data_dir.empty() || !create_folders(places.data_dir)) return SingleInstance(Role::Primary, nullptr, {});
  const std::filesystem::path lock_path = places.data_dir / LOCK_NAME;
  auto listener = std::make_unique<Listener>();
  auto holder = open_instance_lock(lock_path, listener->lock_fd);
  if (!holder) return broken(std::move(holder.error()));

  if (*holder == LockHolder::Another) {
    // Another launcher holds the lock; it may still be starting and not listen yet.
    const auto deadline = std::chrono::steady_clock::now() + answer_wait;
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto recorded = recorded_socket_path(listener->lock_fd);
      if (recorded && recorded->empty()) {
        return std::unexpected(InstanceFailure{
            InstanceFailure::Kind::NotAnswered,
            fmt::format("The Dunmarra launcher is already running for this player (it holds {}) but cannot be "
                        "reached: it started without its socket. Switch to its window, or end that launcher and "
                        "start it again.",
                        lock_path.string())});
      }
      auto address = socket_address(recorded.value_or(std::filesystem::path()));
      const Answer answer = address ? send_request(*address, std::max(left, MIN_ATTEMPT_WAIT)) : Answer::None;
      if (answer == Answer::Shown) return SingleInstance(Role::Secondary, nullptr, {});
      if (answer == Answer::Closing) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(InstanceFailure{
            InstanceFailure::Kind::NotAnswered,
            fmt::format("The Dunmarra launcher is already running for this player (it holds {}) but did not answer "
                        "within {} ms; it may be stuck. End that launcher, then start it again.",
                        lock_path.string(), answer_wait.count())});
      }
      std::this_thread::sleep_for(CONNECT_RETRY);
    }
    // Its window has gone and its work ends within seconds: this start takes its place.
    if (!lock_when_released(listener->lock_fd, closing_wait)) {
      return std::unexpected(InstanceFailure{
          InstanceFailure::Kind::Closing,
          fmt::format("The Dunmarra launcher is closing and had not ended after {} ms (it holds {}). Start it again "
                      "in a moment.",
                      closing_wait.count(), lock_path.string())});
    }
  }

  // Whatever an earlier launcher recorded is void from now on: a later start waits for our record.
  if (::ftruncate(listener->lock_fd, 0) != 0) return broken(system_error("cannot write", lock_path, errno));

  auto listening = listener->start_listening(places);
  if (!listening) {
    // The lock alone keeps this launcher the only one of its data folder; the socket only lets a
    // later start bring it forward. Without XDG_RUNTIME_DIR the socket's folder is in /tmp, where
    // any local user can put something at its place: that must not keep the player from playing.
    // The empty record tells a later start at once that there is nobody to ask.
    listener->close_socket_side();
    if (!record_socket_path(listener->lock_fd, {})) return broken(system_error("cannot write", lock_path, errno));
    return SingleInstance(Role::Primary, std::move(listener), std::move(listening.error()));
  }
  if (!record_socket_path(listener->lock_fd, listener->socket_path)) {
    return broken(system_error("cannot write", lock_path, errno));
  }
  Listener* running = listener.get();
  try {
    listener->thread = std::jthread([running] { running->answer_requests(); });
  } catch (const std::system_error& failure) {
    return broken(fmt::format("cannot start the instance thread: {}", failure.what()));
  }
  return SingleInstance(Role::Primary, std::move(listener), {});
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept = default;
SingleInstance::~SingleInstance() = default;

int SingleInstance::request_fd() const { return listener_ ? listener_->requests : -1; }

std::filesystem::path SingleInstance::socket_path() const {
  return listener_ ? listener_->socket_path : std::filesystem::path();
}

int SingleInstance::take_requests() {
  if (!listener_ || listener_->requests < 0) return 0;
  std::uint64_t count = 0;
  if (::read(listener_->requests, &count, sizeof(count)) != sizeof(count)) return 0;
  return static_cast<int>(std::min<std::uint64_t>(count, 1'000'000));
}

int SingleInstance::begin_closing() {
  if (!listener_) return 0;
  std::lock_guard lock(listener_->answer_mutex);
  listener_->closing = true;
  return take_requests();
}

void SingleInstance::stay_open() {
  if (!listener_) return;
  std::lock_guard lock(listener_->answer_mutex);
  listener_->closing = false;
}

}  // namespace dunmarra
