#include "update/manifest/manifest.h"

#include <array>

namespace dunmarra {
namespace {

using json::Field;
using json::Presence;
using json::Read;
using json::Reader;

// Reads a JSON array, each element with `read_element`, into `target`. With `min_element_bytes`,
// room is made first for as many elements as the rest of the text could hold at that size, so a
// long list is not copied as it grows (memory reserved but never written costs next to nothing).
template <typename T, typename ReadElement>
auto into_list(std::vector<T>& target, ReadElement read_element, std::size_t min_element_bytes = 0) {
  return [&target, read_element, min_element_bytes](Reader& reader) -> Read<void> {
    if (auto begin = reader.begin_array(); !begin) return std::unexpected(std::move(begin.error()));
    if (min_element_bytes > 0) target.reserve(reader.remaining() / min_element_bytes);
    while (true) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      auto element = read_element(reader);
      if (!element) return std::unexpected(std::move(element.error()));
      target.push_back(std::move(*element));
    }
  };
}

template <typename T>
Read<T> finish_record(Read<json::PresentFields> presence, T record) {
  if (!presence) return std::unexpected(std::move(presence.error()));
  return record;
}

}  // namespace

Read<ServerInfo> read_server_info(Reader& reader) {
  ServerInfo server;
  const std::array fields{
      Field{"host", Presence::Required, json::store_into(server.host)},
      Field{"name", Presence::Defaulted, json::store_into(server.name)},
      Field{"registerUrl", Presence::Defaulted, json::store_into(server.registerUrl)},
      Field{"clientVersion", Presence::Defaulted, json::store_into(server.clientVersion)},
  };
  auto presence = json::read_record(reader, "ServerInfo", fields);
  return finish_record(std::move(presence), std::move(server));
}

Read<ManifestFile> read_manifest_file(Reader& reader) {
  ManifestFile file;
  const std::array fields{
      Field{"path", Presence::Required, json::store_into(file.path)},
      Field{"size", Presence::Required, json::store_into(file.size)},
      Field{"sha256", Presence::Required, json::store_into(file.sha256)},
      Field{"exec", Presence::Defaulted, json::store_into(file.exec)},
  };
  auto presence = json::read_record(reader, "ManifestFile", fields);
  return finish_record(std::move(presence), std::move(file));
}

Read<Manifest> read_manifest(Reader& reader) {
  Manifest manifest;
  const std::array fields{
      Field{"version", Presence::Required, json::store_into(manifest.version)},
      Field{"minLauncher", Presence::Optional, json::store_into(manifest.minLauncher)},
      Field{"server", Presence::Required,
            [&manifest](Reader& r) -> Read<void> {
              auto server = read_server_info(r);
              if (!server) return std::unexpected(std::move(server.error()));
              manifest.server = std::move(*server);
              return {};
            }},
      // An entry is at least its 64-digit digest, its path and its size: some 80 bytes of text.
      Field{"files", Presence::Required, into_list(manifest.files, read_manifest_file, 80)},
      Field{"removed", Presence::Defaulted, into_list(manifest.removed, [](Reader& r) { return r.read_string(); })},
  };
  auto presence = json::read_record(reader, "Manifest", fields);
  return finish_record(std::move(presence), std::move(manifest));
}

Read<Manifest> parse_manifest(std::string_view text) {
  return json::read_document<Manifest>(text, [](Reader& reader) { return read_manifest(reader); });
}

}  // namespace dunmarra
