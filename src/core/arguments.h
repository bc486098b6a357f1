#pragma once
// Reading the page's arguments. A missing key, a value of another type or an unreadable object
// rejects the call with the bridge's invalid-arguments text before the body runs:
//   invalid args `{key}` for command `{command}`: {reader message}

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dunmarra {

// The invalid-arguments text.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view complaint);

// The raw JSON text of the member `key` of the top-level arguments object (the last one when the
// key repeats), or nullopt when absent. Fails with the reader's message when args_json is not an
// object.
std::expected<std::optional<std::string>, std::string> argument_text(std::string_view args_json, std::string_view key);

// A required string / boolean argument; the error is the complete invalid-arguments text.
std::expected<std::string, std::string> string_argument(std::string_view args_json, std::string_view key,
                                                        std::string_view command);
std::expected<bool, std::string> bool_argument(std::string_view args_json, std::string_view key,
                                               std::string_view command);
// An optional string: absent or null is nullopt.
std::expected<std::optional<std::string>, std::string> optional_string_argument(std::string_view args_json,
                                                                                std::string_view key,
                                                                                std::string_view command);

}  // namespace dunmarra
