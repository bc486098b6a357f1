#pragma once
// Whether an address that a connection is about to be made to lies on the loopback interface:
// 127.0.0.0/8, ::1, or 127.0.0.0/8 written as an IPv4-mapped IPv6 address. This, and not the text of
// a redirect's Location header, is what decides where a plain-http request may be redirected.

#include <string_view>

#include <sys/socket.h>

namespace dunmarra::net {

bool is_loopback_address(const sockaddr& address);
// The same for an address's text ("127.0.0.1", "::1"); false for text that is no address.
bool is_loopback_address(std::string_view text);
// Whether a URL's host part is an address written out ("192.0.2.7", "[::1]") rather than a name.
bool is_address_literal(std::string_view host);

}  // namespace dunmarra::net
