#pragma once
// Connect-only probes of the realm's login and game servers. A probe opens a TCP connection and
// closes it at once: it never sends or reads a byte and speaks none of the game's protocols.
//
// The server host comes from the installation index (a DNS name or a literal address, no port).
// A literal address is used as it stands; a name is looked up and at most its first two addresses
// are tried, in the resolver's order, each for at most `timeout`. No probe ever writes a log line.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dunmarra {

inline constexpr std::uint16_t LOGIN_PORT = 15100;
inline constexpr std::uint16_t GAME_PORT = 15001;
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{3'000};
// A host that resolves to many addresses must not hold the page's check for many time limits.
inline constexpr std::size_t PROBE_MAX_ADDRESSES = 2;

// One socket address (IPv4 or IPv6) with its port.
struct ProbeAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
};

// Looks a name up for stream sockets of any family and puts `port` into every address; the
// addresses in the resolver's order, empty when the lookup failed or found nothing.
using Resolver = std::function<std::vector<ProbeAddress>(const std::string& host, std::uint16_t port)>;

// The system resolver (getaddrinfo, AF_UNSPEC, SOCK_STREAM).
std::vector<ProbeAddress> system_resolver(const std::string& host, std::uint16_t port);

// The address, with `port`, of a literal IPv4 address in dotted-decimal form or a literal IPv6 address in its
// standard text form (no brackets; flow information and scope id 0); nullopt for anything else.
std::optional<ProbeAddress> literal_address(std::string_view host, std::uint16_t port);

struct ProbeOptions {
  // The longest wait for one connection attempt.
  std::chrono::milliseconds timeout = PROBE_TIMEOUT;
  Resolver resolver = system_resolver;
  std::uint16_t login_port = LOGIN_PORT;
  std::uint16_t game_port = GAME_PORT;
};

// True when a TCP connection to `host` on `port` is established within the limits above. Blocking;
// never fails (every failure is false).
bool server_port_open(const std::string& host, std::uint16_t port, const ProbeOptions& options = {});

// The bodies of the two blocking probe tasks: each owns its copy of the host.
bool probe_login_server(std::string host, const ProbeOptions& options = {});
bool probe_game_server(std::string host, const ProbeOptions& options = {});

}  // namespace dunmarra
