#pragma once
// The game's Option.ini as an ordered list of text lines, edited one line at a time.
//
// The game owns this file and rewrites it itself; the launcher only reads a few keys and sets a
// few. So the file is never parsed into a map and written anew: every line the launcher does not
// set (other sections, other keys, comments, blank lines, their order and exact bytes) comes back
// as it was, only with CR LF line ends.
//
// The rules every lookup follows:
// - trimmed means without leading and trailing Unicode White_Space;
// - section names and keys compare equal under ASCII case folding only;
// - a header is a line whose trimmed text is "[…]" (at least the two brackets); its name is the
//   trimmed text between them. A comment after the "]" makes the line no header;
// - a key line is a line inside a section holding "="; its key is the trimmed text before the first
//   "=", its value the trimmed text after it. Lines above the first header belong to no section;
// - only the first section of a name counts: a later one of the same name is never read or written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"
#include "platform/io_error.h"

namespace dunmarra {

struct IniLine {
  // The line as UTF-8 without its line end, each invalid sequence read as U+FFFD: every lookup
  // works on this text.
  std::string text;
  // The line's bytes as they were on disk when they are not valid UTF-8, so that a line nobody
  // sets is written back unchanged instead of with U+FFFD in it.
  std::optional<std::string> original_bytes;

  bool operator==(const IniLine&) const = default;
};

struct IniLines {
  // The file began with a UTF-8 byte-order mark. It is kept apart from the first line, so that a
  // header on that line is still found, and written back in front of it.
  bool byte_order_mark = false;
  std::vector<IniLine> lines;

  bool operator==(const IniLines&) const = default;
};

// Where find_ini_key found a key, or where it would go.
struct IniKeyLookup {
  std::optional<std::size_t> key_line;  // the index of the key's line, when found
  bool section_seen = false;            // when not found: whether the section exists
  // When not found: the index right after the section's last line that is not blank (right after
  // its header when it has none): a new key goes there, before the blank lines that part it from
  // the next section. 0 when the section was not seen.
  std::size_t insertion_index = 0;
};

// A value as set_ini_value prints it: a boolean as "0" or "1", numbers in decimal (a negative one
// with "-"), a text unchanged.
using IniValue = std::variant<bool, std::int32_t, std::uint32_t, std::string_view>;

// The lines of a file's bytes: split after each LF (a final LF starts no further line, empty bytes
// give no lines), every CR at the end of a line removed (one elsewhere stays), decoded as UTF-8.
IniLines parse_ini_lines(std::string_view bytes);

// The bytes a file of these lines holds: the byte-order mark when the file had one, then every
// line followed by CR LF.
std::string ini_file_bytes(const IniLines& lines);

IniKeyLookup find_ini_key(const IniLines& lines, std::string_view section, std::string_view key);

// The trimmed text after the first "=" of the key's line, or nullopt when the key is not there.
std::optional<std::string> ini_value(const IniLines& lines, std::string_view section, std::string_view key);

// A value read as a decimal number: an optional single "+" or "-", then ASCII digits only, within
// the signed 64-bit range. nullopt for anything else (blanks inside, a lone sign, words, "").
std::optional<std::int64_t> parse_ini_integer(std::string_view value);

// The key's number clamped to 0..4294967295; `fallback` when the key is missing or its value is no
// number.
std::uint32_t ini_u32(const IniLines& lines, std::string_view section, std::string_view key, std::uint32_t fallback);

// True for a number other than 0, false for 0; `fallback` when the key is missing or its value is
// no number (words such as "true" are no booleans here).
bool ini_bool(const IniLines& lines, std::string_view section, std::string_view key, bool fallback);

// Sets `key`=`value` (the key as passed, no blanks around "="): replaces the key's line when the
// section has it; otherwise inserts the line at the section's insertion index; otherwise appends
// the section ("[section]" after an empty line, unless the list is empty or already ends blank)
// and the line.
void set_ini_value(IniLines& lines, std::string_view section, std::string_view key, IniValue value);

// The most bytes an INI file may hold to be read. The game's own Option.ini is a few KiB; a larger
// file is no settings file the launcher should hold in memory and rewrite on the main thread.
inline constexpr std::uint64_t INI_FILE_LIMIT = 1024 * 1024;

// The file's lines; no lines when it cannot be opened or read, when it is larger than
// INI_FILE_LIMIT, or when it is UTF-16 text. The file must be a regular file and is opened
// non-blocking, so a FIFO in its place never stalls the caller.
IniLines read_ini_lines(const std::filesystem::path& path);

// read_ini_lines that tells why the file could not be read: the system's error, FileTooLarge "the
// file is larger than 1 MiB" (only INI_FILE_LIMIT + 1 bytes are ever read), or InvalidData
// UTF16_REFUSAL for a file that starts with a UTF-16 byte-order mark (its lines would be
// misread, and a save would corrupt every character after the first line end).
std::expected<IniLines, IoError> read_ini_file(const std::filesystem::path& path);
inline constexpr std::string_view UTF16_REFUSAL = "the file is UTF-16 text, which the launcher cannot edit";

// Writes the lines to `path` through its sibling ".tmp" (a new file: whatever was at that name is
// removed, never written through), flushed to the disk, and a rename over `path`, after creating
// the parent folders (replace_file of platform/files.h). A read-only `path` is refused (EACCES)
// before anything is written, and so is text over INI_FILE_LIMIT, with the read's FileTooLarge
// "the file is larger than 1 MiB": a save never writes a file the next read refuses. Any failure is
// the `Io` error of `path` itself, also when the temporary file failed; the temporary file is
// removed on failure. Logs nothing.
std::expected<void, Error> write_ini_lines(const IniLines& lines, const std::filesystem::path& path);

}  // namespace dunmarra
