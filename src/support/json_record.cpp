// Reading a typed record from its object or array form (the rules are in json_reader.h).

#include <stdexcept>

#include <fmt/format.h>

#include "support/json_reader.h"

namespace dunmarra::json {

namespace {

// Builds the length error: a 2-element array for 3-field struct Point reads "invalid length 2,
// expected struct Point with 3 elements".
ReadError invalid_length(const Reader& reader, std::size_t length, std::string_view struct_name, std::size_t fields) {
  return reader.error(fmt::format("invalid length {}, expected struct {} with {} elements", length, struct_name, fields));
}

// Object form: keys come in any order and each is matched by linear search, the first Field with
// an equal key winning. Unknown keys have their values skipped, a repeated known key fails, and
// once the object closes every Required field never read is reported. The result marks which
// fields were read.
Read<PresentFields> read_object_form(Reader& reader, std::span<const Field> fields) {
  if (auto begun = reader.begin_object(); !begun) return std::unexpected(std::move(begun.error()));
  PresentFields present(fields.size());
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    // An empty key means the object has closed.
    if (!*key) break;
    std::size_t index = 0;
    while (index < fields.size() && fields[index].key != **key) ++index;
    if (index == fields.size()) {
      if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
      continue;
    }
    // Checked before the value is read, so a second occurrence never reaches the field's reader.
    if (present[index]) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", **key)));
    if (auto value = fields[index].read(reader); !value) return std::unexpected(std::move(value.error()));
    present.set(index);
  }
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (!present[index] && fields[index].presence == Presence::Required) {
      return std::unexpected(reader.error(fmt::format("missing field `{}`", fields[index].key)));
    }
  }
  return present;
}

// Array form: element i feeds field i. A short array passes only when every missing field is
// Defaulted, and those stay unmarked; a long one is read to its end and rejected, so three fields
// against [1, 2, 3, 4, 5] fail with length 5.
Read<PresentFields> read_array_form(Reader& reader, std::string_view struct_name, std::span<const Field> fields) {
  if (auto begun = reader.begin_array(); !begun) return std::unexpected(std::move(begun.error()));
  PresentFields present(fields.size());
  for (std::size_t index = 0; index < fields.size(); ++index) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) {
      // The array ended early: fine only when everything left has a default.
      for (std::size_t rest = index; rest < fields.size(); ++rest) {
        if (fields[rest].presence != Presence::Defaulted) {
          // `index` is how many elements the array held, e.g. 1 for [7].
          return std::unexpected(invalid_length(reader, index, struct_name, fields.size()));
        }
      }
      return present;
    }
    if (auto value = fields[index].read(reader); !value) return std::unexpected(std::move(value.error()));
    present.set(index);
  }
  // Count what stands beyond the last field, so the message gives the array's real length.
  std::size_t length = fields.size();
  while (true) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
    ++length;
  }
  if (length != fields.size()) return std::unexpected(invalid_length(reader, length, struct_name, fields.size()));
  return present;
}

}  // namespace

// Copies the first count_ flags, in field order, into a plain vector.
std::vector<bool> PresentFields::to_vector() const {
  std::vector<bool> flags(count_);
  for (std::size_t index = 0; index < count_; ++index) flags[index] = (*this)[index];
  return flags;
}

// Peeks so the chosen form reader consumes the opening bracket or brace itself. A field list over
// MAX_FIELDS throws rather than returning a read error, before any token is looked at.
Read<PresentFields> read_record(Reader& reader, std::string_view struct_name, std::span<const Field> fields) {
  if (fields.size() > PresentFields::MAX_FIELDS) throw std::length_error("a record has too many fields");
  auto token = reader.peek();
  if (!token) return std::unexpected(std::move(token.error()));
  switch (*token) {
    case Token::Object:
      return read_object_form(reader, fields);
    case Token::Array:
      return read_array_form(reader, struct_name, fields);
    default:
      // Any other token, such as a string or number, is a type error naming the struct.
      return std::unexpected(reader.invalid_type(fmt::format("struct {}", struct_name)));
  }
}

namespace {

// Each reader captures only its target, so it fits in std::function's own storage: records are
// read by the ten thousand and their field readers should not allocate.
template <typename T, typename Read>
std::function<json::Read<void>(Reader&)> storing(T& target, Read read) {
  // `target` is held by reference and must outlive the returned function; it is assigned only
  // after a successful read, so a failed read leaves it unchanged. The return type is spelled
  // json::Read because the parameter `Read` hides it.
  return [&target, read](Reader& reader) -> json::Read<void> {
    auto value = read(reader);
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
  };
}

}  // namespace

// Each overload pairs one target type with the Reader method that yields it, in the form the
// record readers call as fields[index].read.
std::function<Read<void>(Reader&)> store_into(std::string& target) {
  return storing(target, [](Reader& reader) { return reader.read_string(); });
}
std::function<Read<void>(Reader&)> store_into(std::optional<std::string>& target) {
  return storing(target, [](Reader& reader) { return reader.read_optional_string(); });
}
std::function<Read<void>(Reader&)> store_into(bool& target) {
  return storing(target, [](Reader& reader) { return reader.read_bool(); });
}
std::function<Read<void>(Reader&)> store_into(std::uint64_t& target) {
  return storing(target, [](Reader& reader) { return reader.read_u64(); });
}
std::function<Read<void>(Reader&)> store_into(std::uint32_t& target) {
  return storing(target, [](Reader& reader) { return reader.read_u32(); });
}
std::function<Read<void>(Reader&)> store_into(std::int32_t& target) {
  return storing(target, [](Reader& reader) { return reader.read_i32(); });
}
std::function<Read<void>(Reader&)> store_into(std::optional<std::uint32_t>& target) {
  return storing(target, [](Reader& reader) { return reader.read_optional_u32(); });
}

}  // namespace dunmarra::json
