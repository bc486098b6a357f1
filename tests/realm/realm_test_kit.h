#pragma once
// Small helpers of the realm tests: TCP listeners on 127.0.0.1 (one that accepts, one whose
// handshakes never complete), a resolver seam, and a command run with a recorded reply.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatch.h"
#include "realm/port_probe.h"
#include "support/fake_app.h"
#include "support/loopback_server.h"
#include "update/sync/index.h"

namespace dunmarra::test {

// A listening TCP socket on 127.0.0.1 with a free port.
class TcpListener {
 public:
  explicit TcpListener(int backlog = 16) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, backlog) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no loopback listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~TcpListener() {
    for (int client : clients_) ::close(client);
    ::close(socket_);
  }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  std::uint16_t port() const { return port_; }

  // True when a connection completed and waits to be accepted (it is accepted and kept).
  bool took_connection() {
    pollfd watch{.fd = socket_, .events = POLLIN, .revents = 0};
    if (::poll(&watch, 1, 0) != 1) return false;
    const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    clients_.push_back(client);
    return true;
  }

 protected:
  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> clients_;
};

// A listener whose accept queue is full and never drained: the kernel drops every further SYN, so
// a connect to it neither completes nor is refused until the caller gives up.
class SilentListener : public TcpListener {
 public:
  SilentListener() : TcpListener(0) {
    // Fill the queue: connect until one connect does not complete (generous wait per filler).
    for (int attempt = 0; attempt < 16; ++attempt) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      fillers_.push_back(filler);
      if (::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) continue;
      pollfd watch{.fd = filler, .events = POLLOUT, .revents = 0};
      if (::poll(&watch, 1, 500) == 0) return;  // this one hangs: the queue is full
    }
    throw std::runtime_error("the accept queue did not fill");
  }
  ~SilentListener() {
    for (int filler : fillers_) ::close(filler);
  }

 private:
  std::vector<int> fillers_;
};

inline ProbeAddress loopback_address(std::uint16_t port) { return *literal_address("127.0.0.1", port); }

// A resolver seam: for each name and asked port, the loopback ports of the addresses it answers;
// counts its lookups.
struct ScriptedResolver {
  std::map<std::pair<std::string, std::uint16_t>, std::vector<std::uint16_t>> answers;
  std::shared_ptr<std::atomic<int>> lookups = std::make_shared<std::atomic<int>>(0);

  Resolver resolver() const {
    return [answers = answers, lookups = lookups](const std::string& host, std::uint16_t port) {
      ++*lookups;
      std::vector<ProbeAddress> addresses;
      auto found = answers.find({host, port});
      if (found == answers.end()) return addresses;
      for (std::uint16_t answer_port : found->second) addresses.push_back(loopback_address(answer_port));
      return addresses;
    };
  }
};

inline void write_server_host(const AppState& state, std::string host) {
  Index index;
  index.server_host = std::move(host);
  if (!write_index(index, index_path(state.data_dir))) throw std::runtime_error("index not written");
}

struct CommandAnswer {
  ReplyKind kind;
  std::string text;
  bool operator==(const CommandAnswer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const CommandAnswer& answer) {
  return out << (answer.kind == ReplyKind::Resolve ? "resolve " : "reject ") << answer.text;
}

inline CommandAnswer resolved(std::string text) { return {ReplyKind::Resolve, std::move(text)}; }
inline CommandAnswer rejected(std::string text) { return {ReplyKind::Reject, std::move(text)}; }

// Runs a command body on this thread and returns its answer.
inline CommandAnswer run_command(const CommandBody& body, AppState& state, std::string name) {
  FakeApp app;
  RecordedReply reply;
  CommandCall call{.name = std::move(name), .reply = reply.reply()};
  body(app, state, call);
  if (!reply.wait(30)) throw std::runtime_error("no answer");
  return {reply.kind(), reply.text()};
}

}  // namespace dunmarra::test
