#pragma once
// `Error`: the launcher's one error type. Every failure of the launcher's own operations is one of
// these eleven variants; it travels by value to the command that reports it, and reaches the page
// as its error value {args, code, message} (`Error::ui`), the English message (`error_message`),
// the debug form of log lines (`error_debug`) or a command's failure text (`error_to_ipc`).
//
// The codes and texts are the page's vocabulary: the page translates by code, so they never change.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/io_error.h"

namespace dunmarra {

struct Error {
  struct Offline {};
  struct Http {
    std::uint16_t status = 0;
    std::string url;
  };
  struct BadManifest {
    std::string why;
  };
  struct BadSignature {
    std::string why;
  };
  struct LauncherTooOld {
    std::string need;
  };
  struct DiskFull {
    std::uint64_t needed = 0;
    std::uint64_t free = 0;
  };
  struct Corrupt {
    std::string what;
  };
  struct Io {
    IoError err;
    std::string path;
  };
  struct GameRunning {};
  struct Busy {};
  struct Other {
    std::string text;
  };

  using Variant = std::variant<Offline, Http, BadManifest, BadSignature, LauncherTooOld, DiskFull, Corrupt, Io,
                               GameRunning, Busy, Other>;
  Variant value;

  template <typename V>
    requires std::is_constructible_v<Variant, V&&>
  Error(V&& variant) : value(std::forward<V>(variant)) {}

  template <typename V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <typename V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  // The page's error value: {args, code, message}, keys sorted (nlohmann::json keeps byte order).
  nlohmann::json ui() const;
};

// The English message.
std::string error_message(const Error& error);

// The debug form for log lines: Offline, Http { status: 404, url: "…" }, Other("…").
std::string error_debug(const Error& error);

// Logs the error at ERROR (target dunmarra_launcher::error, message = its debug form) and returns the
// page's error value as compact JSON text: a command's failure text.
std::string error_to_ipc(Error error);

// The compact JSON text of a value as every reply, event and error text is written: no white space,
// standard escapes only, non-ASCII as UTF-8 (an invalid byte becomes U+FFFD rather than an exception).
// `ordered_json` keeps a record's declared key order; `json` sorts keys.
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);
// Appends `text` as the JSON string compact_json writes for it, without building a document: the
// common case (printable ASCII, nothing to escape) is copied as it is.
void append_json_string(std::string& out, std::string_view text);

// `Io` with the error and the display text of the path.
Error io_error_with_context(IoError err, const std::filesystem::path& path);

// " MB" text of a byte count: bytes / 2^20 rounded half to even ("200 MB").
std::string megabyte_text(std::uint64_t bytes);

}  // namespace dunmarra
