#include "realm/port_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_descriptor.h"

namespace dunmarra {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for a non-blocking connect to finish; true when it finished within `timeout`. A signal
// that interrupts the wait does not lengthen it.
bool wait_until_writable(int socket, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{.fd = socket, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// One TCP connect with a time limit. The socket is closed right after, success or not.
bool connect_once(const ProbeAddress& address, std::chrono::milliseconds timeout) {
  if (address.family() != AF_INET && address.family() != AF_INET6) return false;
  FileDescriptor socket(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.get() < 0) return false;

  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;  // refused or unreachable at once
  if (!wait_until_writable(socket.get(), timeout)) return false;

  // The wait only says the attempt ended; its outcome is the socket's pending error.
  int pending = 0;
  socklen_t size = sizeof pending;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return false;
  return pending == 0;
}

}  // namespace

std::vector<ProbeAddress> system_resolver(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  std::vector<ProbeAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr || entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    ProbeAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::optional<ProbeAddress> literal_address(std::string_view host, std::uint16_t port) {
  const std::string text(host);  // inet_pton needs the terminating zero
  if (text.find('\0') != std::string::npos) return std::nullopt;
  ProbeAddress address;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
  }
  address = ProbeAddress{};
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
  if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

bool server_port_open(const std::string& host, std::uint16_t port, const ProbeOptions& options) {
  // The system calls below read the host up to its first zero byte: a host holding one would be
  // probed as another host.
  if (host.find('\0') != std::string::npos) return false;

  // A literal address is the whole list: no lookup.
  std::vector<ProbeAddress> addresses;
  if (auto literal = literal_address(host, port)) {
    addresses.push_back(*literal);
  } else if (options.resolver) {
    addresses = options.resolver(host, port);
  }

  // The first address only, and the second only when the first failed.
  const std::size_t attempts = std::min(addresses.size(), PROBE_MAX_ADDRESSES);
  for (std::size_t index = 0; index < attempts; ++index) {
    if (connect_once(addresses[index], options.timeout)) return true;
  }
  return false;
}

bool probe_login_server(std::string host, const ProbeOptions& options) {
  return server_port_open(host, options.login_port, options);
}

bool probe_game_server(std::string host, const ProbeOptions& options) {
  return server_port_open(host, options.game_port, options);
}

}  // namespace dunmarra
