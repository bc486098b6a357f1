/*
 * Pulls typed values out of the page's arguments object. argument_text walks the top-level object
 * once and returns the raw JSON of one member. The typed readers then parse that text alone as a
 * document and wrap every failure in invalid_args_text.
 */
#include "core/arguments.h"

#include <fmt/format.h>

#include "support/json_reader.h"

namespace dunmarra {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view complaint) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, complaint);
}

std::expected<std::optional<std::string>, std::string> argument_text(std::string_view args_json,
                                                                     std::string_view key) {
  json::Reader reader(args_json);
  std::optional<std::string> found;
  auto scan = [&]() -> json::Read<void> {
    if (auto begun = reader.begin_object(); !begun) return begun;
    while (true) {
      auto member = reader.next_key();
      if (!member) return std::unexpected(std::move(member.error()));
      // An empty key marks the end of the object; finish completes the read, with found holding
      // the last match or nothing.
      if (!member->has_value()) return reader.finish();
      if (auto next = reader.peek(); !next) return std::unexpected(std::move(next.error()));
      // The member's text runs from this offset to the one after skip_value, so a nested object or
      // array comes back whole as JSON text.
      std::size_t start = reader.offset();
      if (auto skipped = reader.skip_value(); !skipped) return skipped;
      // The bridge keeps the last of a repeated key, as a JSON object map does.
      if (**member == key) found = std::string(args_json.substr(start, reader.offset() - start));
    }
  };
  // Only the reader's message is kept; the typed readers add the key and the command.
  if (auto scanned = scan(); !scanned) return std::unexpected(std::move(scanned.error().message));
  return found;
}

namespace {

template <typename T>
std::expected<T, std::string> typed_argument(std::string_view args_json, std::string_view key, std::string_view command,
                                             json::Read<T> (json::Reader::*read)()) {
  auto text = argument_text(args_json, key);
  if (!text) return std::unexpected(invalid_args_text(key, command, text.error()));
  if (!text->has_value()) return std::unexpected(invalid_args_text(key, command, fmt::format("missing field `{}`", key)));
  // The member's text is read as a whole document by the given Reader method. For example,
  // {"channel": 5} read through read_string fails with "invalid args `channel` for command
  // `set_channel`: " followed by the reader's message.
  auto value = json::read_document<T>(**text, [read](json::Reader& reader) { return (reader.*read)(); });
  if (!value) return std::unexpected(invalid_args_text(key, command, value.error().message));
  return std::move(*value);
}

}  // namespace

std::expected<std::string, std::string> string_argument(std::string_view args_json, std::string_view key,
                                                        std::string_view command) {
  return typed_argument<std::string>(args_json, key, command, &json::Reader::read_string);
}

std::expected<bool, std::string> bool_argument(std::string_view args_json, std::string_view key,
                                               std::string_view command) {
  return typed_argument<bool>(args_json, key, command, &json::Reader::read_bool);
}

std::expected<std::optional<std::string>, std::string> optional_string_argument(std::string_view args_json,
                                                                                std::string_view key,
                                                                                std::string_view command) {
  auto text = argument_text(args_json, key);
  if (!text) return std::unexpected(invalid_args_text(key, command, text.error()));
  // Absence is settled here, because typed_argument would report it as a missing field; a present
  // null is left to read_optional_string. A present key means the arguments are scanned twice.
  if (!text->has_value()) return std::optional<std::string>();
  return typed_argument<std::optional<std::string>>(args_json, key, command, &json::Reader::read_optional_string);
}

}  // namespace dunmarra
