#pragma once
// The checks every manifest passes before any of it is used, and the host and version rules they
// rest on. Pure: no files, no network, no logging; the caller logs the returned error.

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/error.h"
#include "update/manifest/manifest.h"

namespace dunmarra {

// In this order, the first failure ending the check:
//   a blank version → BadManifest "no version";
//   a server host that fails is_valid_host → BadManifest "bad server host {quoted host}";
//   no files → BadManifest "no files";
//   per file, in list order: a path that safe_join refuses → "unsafe path {quoted path}"; a sha256
//   that is not 64 lower-case hex digits → "bad sha256 for {path}"; a path equal to an earlier one
//   apart from ASCII case → "duplicate path {path}"; a sha256 listed earlier with another size →
//   "conflicting size for {path}" (both copies could never match one object);
//   a minLauncher above LAUNCHER_VERSION → LauncherTooOld {need: minLauncher as written}.
// Linear in the number of files.
std::expected<void, Error> validate_manifest(const Manifest& manifest);

// 1 to 31 bytes, each an ASCII letter, a digit, '-' or '.'. Nothing else is checked: the host ends
// up in the game's server list, where anything beyond a plain name could change its meaning.
bool is_valid_host(std::string_view host);

// Four numbers compared in order.
using Version = std::array<std::uint64_t, 4>;

// Lenient version reading: white space trimmed, leading lower-case 'v's dropped, anything from the
// first '-' or '+' cut, then up to four '.'-separated decimal numbers; a piece that is empty, not all
// digits or beyond 64 bits reads as 0, and missing pieces are 0.
Version parse_version(std::string_view text);

}  // namespace dunmarra
