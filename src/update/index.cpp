/*
 * Reads and writes the installation index, a JSON file at data_dir/state/index.json. Parsing binds
 * each JSON member to an Index or Entry field through a field table. Writing builds the text by
 * hand in a fixed member order and hands it to atomic_replace. read_index turns any failure into
 * an empty Index, and installed_version derives the installed game version from it.
 */
#include "update/index.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "platform/files.h"
#include "support/json_reader.h"

namespace dunmarra {
namespace {

using json::Field;
using json::Presence;
using json::Read;
using json::Reader;

// All three members are required; read_record fills entry through the store_into bindings before
// it is returned.
Read<Entry> read_entry(Reader& reader) {
  Entry entry;
  const std::array fields{
      Field{"sha256", Presence::Required, json::store_into(entry.sha256)},
      Field{"size", Presence::Required, json::store_into(entry.size)},
      Field{"mtime", Presence::Required, json::store_into(entry.mtime)},
  };
  auto present = json::read_record(reader, "Entry", fields);
  if (!present) return std::unexpected(std::move(present.error()));
  return entry;
}

// `files`: an object of path → Entry; a repeated path keeps the later entry.
Read<void> read_files(Reader& reader, std::map<std::string, Entry>& files) {
  if (auto begun = reader.begin_object(); !begun) return begun;
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    // An empty key, not an error, means the object closed and every entry has been read.
    if (!key->has_value()) return {};
    auto entry = read_entry(reader);
    if (!entry) return std::unexpected(std::move(entry.error()));
    files.insert_or_assign(std::move(**key), std::move(*entry));
  }
}

}  // namespace

std::filesystem::path index_path(const std::filesystem::path& data_dir) { return data_dir / "state" / "index.json"; }

std::expected<Index, std::string> parse_index(std::string_view text) {
  // Every member is Defaulted, so an absent one leaves the Index's default; read_files merges
  // entries into index.files.
  auto read = json::read_document<Index>(text, [](Reader& reader) -> Read<Index> {
    Index index;
    const std::array fields{
        Field{"version", Presence::Defaulted, json::store_into(index.version)},
        Field{"channel", Presence::Defaulted, json::store_into(index.channel)},
        Field{"platform", Presence::Defaulted, json::store_into(index.platform)},
        Field{"server_host", Presence::Defaulted, json::store_into(index.server_host)},
        Field{"files", Presence::Defaulted, [&index](Reader& files) { return read_files(files, index.files); }},
    };
    auto present = json::read_record(reader, "Index", fields);
    if (!present) return std::unexpected(std::move(present.error()));
    return index;
  });
  // Only the error's message is kept.
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

std::string serialize_index(const Index& index) {
  // Built by hand: the member order is fixed and a 100,000-entry index should not pass through a
  // generic document. Strings go through the JSON library's escaping.
  auto quoted = [](const std::string& text) {
    return compact_json(nlohmann::json(text));
  };
  std::string out;
  // A size estimate, not a limit: longer paths just grow the string.
  out.reserve(128 + index.files.size() * 128);
  out += "{\"version\":" + quoted(index.version);
  out += ",\"channel\":" + quoted(index.channel);
  out += ",\"platform\":" + quoted(index.platform);
  out += ",\"server_host\":" + quoted(index.server_host);
  out += ",\"files\":{";
  bool first = true;
  // files is a std::map, so entries come out sorted by path and equal indexes serialize to equal
  // text.
  for (const auto& [path, entry] : index.files) {
    if (!first) out += ',';
    first = false;
    out += quoted(path);
    out += ":{\"sha256\":";
    out += quoted(entry.sha256);
    out += ",\"size\":";
    out += std::to_string(entry.size);
    out += ",\"mtime\":";
    out += std::to_string(entry.mtime);
    out += '}';
  }
  out += "}}";
  return out;
}

// A missing, unreadable or malformed file all yield an empty Index, so callers cannot tell these
// cases apart.
Index read_index(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return Index{};
  auto index = parse_index(*text);
  if (!index) return Index{};
  return std::move(*index);
}

std::expected<void, IoError> write_index(const Index& index, const std::filesystem::path& path) {
  return atomic_replace(path, serialize_index(index));
}

std::optional<std::string> installed_version(const Index& index) {
  // Both are needed: version "1.2" with no files still counts as not installed.
  if (index.version.empty() || index.files.empty()) return std::nullopt;
  return index.version;
}

std::optional<std::string> installed_version(const std::filesystem::path& data_dir) {
  return installed_version(read_index(index_path(data_dir)));
}

}  // namespace dunmarra
