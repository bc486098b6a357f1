#pragma once
#include <string_view>

namespace dunmarra {

// A link the launcher will hand to the browser: starts with "https://" or "http://" in exactly that
// case and holds no Unicode white space and no control character (U+0000–U+001F, U+007F–U+009F).
// The bare "http://" passes. Links are handed to the opener as one argument, never to a shell, so
// characters such as ';' or '$' need no refusal here.
bool is_web_url(std::string_view text);

}  // namespace dunmarra
