#pragma once
// One launcher per player. What two launchers must never share is the data folder (one game folder,
// one index), so the key is an flock on a file there, held for the life of the process: whatever
// environment a start comes from (a desktop session, su, ssh, a missing XDG_RUNTIME_DIR), two
// launchers with one data folder see each other.
//
// The first launcher also listens on a Unix socket in a private runtime folder and writes that
// socket's path into the lock file. A later start finds the lock taken, reads the path, connects
// (the connection says "show yourself") and waits for the running launcher to answer. The
// listening launcher answers from a thread of its own, started before its set-up, so a slow set-up
// is not mistaken for a hung launcher; it accepts only connections from its own user (SO_PEERCRED)
// and reads nothing from them: the request carries no arguments. A launcher that is ending (its
// window has gone, its last work stops within seconds) answers that it is closing instead: the
// later start then waits for it to end and starts in its place.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace dunmarra {

// $XDG_RUNTIME_DIR/<identifier> when XDG_RUNTIME_DIR is an absolute path, else
// /tmp/<identifier>-<uid>.
std::filesystem::path instance_runtime_folder(std::string_view identifier);

struct InstancePlaces {
  std::filesystem::path data_dir;        // holds the lock file; created (0700) when missing
  std::filesystem::path runtime_folder;  // holds the socket; private to this user
};

// How long a start waits for a launcher that answered that it is closing.
inline constexpr std::chrono::milliseconds CLOSING_WAIT{10'000};

struct InstanceFailure {
  enum class Kind {
    // Another launcher holds the lock but did not answer within the wait: it may be stuck.
    NotAnswered,
    // Another launcher answered that it is closing, and still held the lock after the wait.
    Closing,
    // The lock, the runtime folder or the socket could not be set up.
    Broken,
  };
  Kind kind = Kind::Broken;
  std::string text;
};

class SingleInstance {
 public:
  enum class Role { Primary, Secondary };

  // Takes the lock in `places.data_dir`. Primary: the lock is ours, the socket listens and requests
  // are answered from now on. Secondary: the running launcher answered the request; the caller
  // should end. A running launcher that answers that it is closing is waited for, at most
  // `closing_wait`, and the claim is then a Primary (or fails as Closing). When the data folder cannot be created no lock can be held: the claim is a Primary
  // without a lock or a socket, and the set-up, which needs that folder as well, reports it.
  // Looser permission bits of our own runtime folder are tightened. When the socket cannot be set
  // up (a runtime folder of another user, a symlink or a file at its place, a path too long) the
  // claim is a Primary that holds the lock without a socket, and socket_problem() says why; a later
  // start then fails at once as NotAnswered, saying the running launcher cannot be reached. Only a
  // lock file that cannot be opened or locked is Broken. The lock file is written only while it is
  // one this launcher made (a regular file of this user, closed to others, with no other name):
  // once its lock is held, anything else found at its name (a link, a FIFO, a hard link to another
  // file, another user's file) is replaced by a new file instead of being written through. Missing
  // parents of the runtime folder are made private (0700) as well.
  static std::expected<SingleInstance, InstanceFailure> claim(const InstancePlaces& places,
                                                              std::chrono::milliseconds answer_wait,
                                                              std::chrono::milliseconds closing_wait = CLOSING_WAIT);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  // Readable (non-blocking) when requests have been answered since the last take_requests(), for
  // the event loop to watch; -1 for a secondary or a primary without a socket.
  int request_fd() const;
  // How many requests from this user were answered since the last call. Non-blocking.
  int take_requests();
  // The launcher is ending: from now on later starts are told it is closing, and wait for it. Returns
  // the requests answered as usual before (as take_requests() would), which nothing will show unless
  // the caller does. stay_open() answers as usual again: the launcher stays after all.
  int begin_closing();
  void stay_open();
  // Where a primary listens ("" otherwise).
  std::filesystem::path socket_path() const;
  // Why a primary holding the lock has no socket; "" when it has one (and for a secondary).
  const std::string& socket_problem() const { return socket_problem_; }

 private:
  struct Listener;
  SingleInstance(Role role, std::unique_ptr<Listener> listener, std::string socket_problem);

  Role role_ = Role::Secondary;
  std::unique_ptr<Listener> listener_;
  std::string socket_problem_;
};

}  // namespace dunmarra
