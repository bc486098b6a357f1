/*
 * Reads and writes the installation index as JSON. parse_index hands each top-level member to a
 * field reader: every Index member is defaulted, but every Entry member is required, so one
 * incomplete entry rejects the whole text. read_index turns any read or parse failure into the
 * empty Index. Both writers share emit_index. serialize_index keeps the whole text in memory.
 * write_index passes pieces of about 256 KiB to atomic_replace_streamed through one reused buffer.
 */
#include "update/sync/index.h"

#include <array>
#include <charconv>
#include <cstdint>

#include "core/error.h"
#include "platform/files.h"
#include "support/json_reader.h"

namespace dunmarra {
namespace {

using json::Field;
using json::Presence;
using json::Read;
using json::Reader;

Read<Entry> read_entry(Reader& reader) {
  Entry entry;
  const std::array fields{
      Field{"sha256", Presence::Required, json::store_into(entry.sha256)},
      Field{"size", Presence::Required, json::store_into(entry.size)},
      Field{"mtime", Presence::Required, json::store_into(entry.mtime)},
  };
  // read_record fills `entry` through the store_into targets, and any failure discards the partly
  // filled entry.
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
    // An empty key means the object has closed, and `files` then holds every entry read.
    if (!key->has_value()) return {};
    auto entry = read_entry(reader);
    if (!entry) return std::unexpected(std::move(entry.error()));
    files.insert_or_assign(std::move(**key), std::move(*entry));
  }
}

}  // namespace

std::filesystem::path index_path(const std::filesystem::path& data_dir) { return data_dir / "state" / "index.json"; }

std::expected<Index, std::string> parse_index(std::string_view text) {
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
  // Only the reader's message is kept from its error.
  if (!read) return std::unexpected(std::move(read.error().message));
  return std::move(*read);
}

namespace {

// The index text in order, handed to `flush` whenever `out` holds at least `flush_at` bytes and
// once at the end; `flush` empties `out`. Built by hand: the member order is fixed and a
// 100,000-entry index should not pass through a generic document.
template <class Flush>
std::expected<void, IoError> emit_index(const Index& index, std::string& out, std::size_t flush_at, Flush&& flush) {
  out += "{\"version\":";
  append_json_string(out, index.version);
  out += ",\"channel\":";
  append_json_string(out, index.channel);
  out += ",\"platform\":";
  append_json_string(out, index.platform);
  out += ",\"server_host\":";
  append_json_string(out, index.server_host);
  out += ",\"files\":{";
  bool first = true;
  // Twenty-four characters hold any 64-bit value; the largest, 18446744073709551615, has 20
  // digits, so to_chars cannot run out of room.
  char number[24];
  const auto append_number = [&](std::uint64_t value) {
    const auto end = std::to_chars(number, number + sizeof number, value).ptr;
    out.append(number, end);
  };
  // std::map visits paths in ascending byte order, so equal indexes always produce identical text.
  for (const auto& [path, entry] : index.files) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, path);
    out += ":{\"sha256\":";
    append_json_string(out, entry.sha256);
    out += ",\"size\":";
    append_number(entry.size);
    out += ",\"mtime\":";
    append_number(entry.mtime);
    out += '}';
    // The size is checked only after a whole entry, so a piece can exceed flush_at by up to one
    // entry; write_index reserves 4096 bytes beyond WRITE_PIECE_BYTES for that overrun.
    if (out.size() >= flush_at) {
      if (auto flushed = flush(out); !flushed) return flushed;
    }
  }
  out += "}}";
  // This final flush sends the remainder, including the closing braces; with a flush_at of
  // SIZE_MAX it is the only flush.
  return flush(out);
}

// Pieces of about this size go to the file: one buffer, reused, instead of the whole text.
constexpr std::size_t WRITE_PIECE_BYTES = 256 * 1024;

}  // namespace

std::string serialize_index(const Index& index) {
  std::string out;
  // With SIZE_MAX the loop never flushes, so the whole text accumulates in `out`; the no-op flush
  // leaves it there.
  out.reserve(128 + index.files.size() * 160);
  (void)emit_index(index, out, SIZE_MAX, [](std::string&) -> std::expected<void, IoError> { return {}; });
  return out;
}

Index read_index(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return Index{};
  auto index = parse_index(*text);
  if (!index) return Index{};
  return std::move(*index);
}

std::expected<void, IoError> write_index(const Index& index, const std::filesystem::path& path) {
  return atomic_replace_streamed(path, [&index](const WritePiece& write) {
    std::string out;
    out.reserve(WRITE_PIECE_BYTES + 4096);
    return emit_index(index, out, WRITE_PIECE_BYTES, [&write](std::string& piece) {
      auto written = write(piece);
      // The buffer is cleared even when the write failed, because emit_index returns at the first
      // failed flush anyway.
      piece.clear();
      return written;
    });
  });
}

std::optional<std::string> installed_version(const Index& index) {
  // Both conditions must hold: a version with no files, or files with an empty version, gives
  // nullopt.
  if (index.version.empty() || index.files.empty()) return std::nullopt;
  return index.version;
}

std::optional<std::string> installed_version(const std::filesystem::path& data_dir) {
  return installed_version(read_index(index_path(data_dir)));
}

}  // namespace dunmarra
