#pragma once
#include <string_view>

namespace dunmarra {

// A link the launcher will hand to the browser: starts with "https://" or "http://" in exactly that
// case and holds no Unicode white space and no control character (U+0000–U+001F, U+007F–U+009F).
// The bare "http://" passes. Links are handed to the opener as one argument, never to a shell, so
// characters such as ';' or '$' need no refusal here.
bool is_web_url(std::string_view text);

// Whether the host part of an address (without port or user part) names the loopback interface:
// 127.0.0.1, [::1] or localhost, letter case aside. The one rule for what a build against a local
// test realm may reach over plain http, and where its redirects may lead.
bool is_loopback_host(std::string_view host);

}  // namespace dunmarra
