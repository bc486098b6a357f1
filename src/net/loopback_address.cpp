/*
 * Tells whether an address, from a socket address or from text, is loopback, and whether a URL
 * host is an address literal; every loopback check ends in the IPv4 or IPv6 helper.
 */
#include "net/loopback_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace dunmarra::net {
namespace {

bool is_loopback_v4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

bool is_loopback_v6(const in6_addr& address) {
  if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
  if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
  in_addr mapped{};
  // An IPv4-mapped address ::ffff:a.b.c.d holds the IPv4 bytes at 12 to 15, already in network
  // order like s_addr.
  std::memcpy(&mapped, &address.s6_addr[12], sizeof mapped);
  return is_loopback_v4(mapped);
}

}  // namespace

bool is_loopback_address(const sockaddr& address) {
  if (address.sa_family == AF_INET) return is_loopback_v4(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  if (address.sa_family == AF_INET6) return is_loopback_v6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
  return false;
}

bool is_loopback_address(std::string_view text) {
  // inet_pton needs a NUL-terminated string, which a string_view need not be.
  const std::string terminated(text);
  in_addr v4{};
  if (::inet_pton(AF_INET, terminated.c_str(), &v4) == 1) return is_loopback_v4(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, terminated.c_str(), &v6) == 1) return is_loopback_v6(v6);
  return false;
}

bool is_address_literal(std::string_view host) {
  // Only a bracketed host is parsed as IPv6; a bare "::1" goes to the IPv4 parse and counts as no
  // literal.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    return ::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &v6) == 1;
  }
  in_addr v4{};
  return ::inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1;
}

}  // namespace dunmarra::net
