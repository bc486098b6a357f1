/*
 * Turns an Error into the forms the launcher reports: the page's {args, code, message} value, the
 * English sentence, and a debug form for log lines. Each form is a std::visit over the variant,
 * with one lambda per alternative joined by Overloaded. ui() takes its message from error_message,
 * so the page value and the English text always match. Both of them split Io errors through
 * io_case in the same way, so a code never disagrees with its sentence. error_to_ipc logs the
 * debug form and returns ui() as compact JSON, using the JSON writers defined here.
 */
#include "core/error.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/log.h"
#include "support/text.h"

namespace dunmarra {
namespace {

// The three ways an I/O failure is reported. io_case tests disk full before permission denied, so
// an error that matches both reads as disk full.
enum class IoCase { DiskFull, AccessDenied, General };

IoCase io_case(const IoError& err) {
  if (err.is_disk_full()) return IoCase::DiskFull;
  if (err.is_permission_denied()) return IoCase::AccessDenied;
  return IoCase::General;
}

// Merges the lambdas into one overload set, so std::visit calls the lambda for the alternative
// that is held. Each visit below needs a lambda that accepts every alternative, or it does not
// compile.
template <class... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

// Worked values: 209715200 bytes gives "200 MB", and 0 gives "0 MB". 1572864 bytes (1.5) rounds to
// "2 MB", and 2621440 bytes (2.5) also gives "2 MB" because ties go to the even number. The {:.0f}
// format then prints the already rounded value.
std::string megabyte_text(std::uint64_t bytes) {
  // std::nearbyint rounds half to even in the default rounding mode.
  double megabytes = std::nearbyint(static_cast<double>(bytes) * (1.0 / 1048576.0));
  return fmt::format("{:.0f} MB", megabytes);
}

nlohmann::json Error::ui() const {
  nlohmann::json args = nlohmann::json::object();
  // The visitor returns the code and fills only the args that code needs through the captured
  // object. Offline, GameRunning, Busy and Other leave args as an empty object.
  std::string code = std::visit(
      Overloaded{
          [](const Offline&) -> std::string { return "offline"; },
          [&](const Http& http) -> std::string {
            // A 404 has its own code and carries no status. Any other status goes into args: 500
            // and above gives "http5xx", and for example 403 gives "http" with status 403.
            if (http.status == 404) return "http404";
            args["status"] = http.status;
            return http.status >= 500 ? "http5xx" : "http";
          },
          [&](const BadManifest& bad) -> std::string {
            args["why"] = bad.why;
            return "badManifest";
          },
          [&](const BadSignature& bad) -> std::string {
            args["why"] = bad.why;
            return "badSignature";
          },
          [&](const LauncherTooOld& old) -> std::string {
            args["need"] = old.need;
            return "launcherTooOld";
          },
          [&](const DiskFull& full) -> std::string {
            // Both byte counts reach the page as text such as "200 MB", not as numbers.
            args["free"] = megabyte_text(full.free);
            args["needed"] = megabyte_text(full.needed);
            return "diskFull";
          },
          [&](const Corrupt& corrupt) -> std::string {
            // The page's key is "path", although the value is Corrupt's what text.
            args["path"] = corrupt.what;
            return "corrupt";
          },
          [&](const Io& io) -> std::string {
            // A disk-full I/O error carries no args, and access denied carries only the path. Any
            // other error falls through and carries both the error's display text and the path.
            switch (io_case(io.err)) {
              case IoCase::DiskFull: return "diskFullIo";
              case IoCase::AccessDenied: args["path"] = io.path; return "accessDenied";
              case IoCase::General: break;
            }
            args["err"] = io.err.display();
            args["path"] = io.path;
            return "io";
          },
          [](const GameRunning&) -> std::string { return "gameRunning"; },
          [](const Busy&) -> std::string { return "busy"; },
          [](const Other&) -> std::string { return "other"; },
      },
      value);
  // nlohmann::json sorts keys, so the object is written as args, code, message whatever the
  // insertion order.
  nlohmann::json result = nlohmann::json::object();
  result["args"] = std::move(args);
  result["code"] = std::move(code);
  result["message"] = error_message(*this);
  return result;
}

// Mirrors ui() case by case: the same 404 and 500-or-above split for Http, and the same io_case
// split for Io. Other's text is returned unchanged.
std::string error_message(const Error& error) {
  return std::visit(
      Overloaded{
          [](const Error::Offline&) -> std::string {
            return "Can't reach the Dunmarra download server. Check your internet connection and try again.";
          },
          [](const Error::Http& http) -> std::string {
            if (http.status == 404) {
              return "The game files for this channel are not published yet. Try again later, or switch off Test "
                     "builds.";
            }
            if (http.status >= 500) {
              return fmt::format("The download server is having trouble (error {}). Try again in a few minutes.",
                                 http.status);
            }
            return fmt::format("The download server refused the request (error {}).", http.status);
          },
          [](const Error::BadManifest& bad) {
            return fmt::format("The update information is invalid ({}). Try again later.", bad.why);
          },
          [](const Error::BadSignature& bad) {
            return fmt::format(
                "This update could not be verified as coming from Dunmarra ({}), so nothing was installed. Try "
                "again in a few minutes.",
                bad.why);
          },
          [](const Error::LauncherTooOld& old) {
            return fmt::format("This game version needs launcher {} or newer. Restart the launcher to update it.",
                               old.need);
          },
          [](const Error::DiskFull& full) {
            return fmt::format(
                "Not enough disk space: the update needs {} but only {} is free. Free some space and try again.",
                megabyte_text(full.needed), megabyte_text(full.free));
          },
          [](const Error::Corrupt& corrupt) {
            return fmt::format("A downloaded file kept arriving damaged ({}). Check your connection and try again.",
                               corrupt.what);
          },
          [](const Error::Io& io) -> std::string {
            switch (io_case(io.err)) {
              case IoCase::DiskFull: return "The disk is full. Free some space and try again.";
              case IoCase::AccessDenied:
                return fmt::format("Access denied to {}. Close the game if it is running and try again.", io.path);
              case IoCase::General: break;
            }
            return fmt::format("File error on {}: {}", io.path, io.err.display());
          },
          [](const Error::GameRunning&) -> std::string { return "The game is running. Close it first."; },
          [](const Error::Busy&) -> std::string { return "An update is already running."; },
          [](const Error::Other& other) { return other.text; },
      },
      error.value);
}

// Strings go through debug_quote, while numbers and the Io error's own debug form are written
// bare. The doubled braces are fmt escapes for literal braces.
std::string error_debug(const Error& error) {
  return std::visit(
      Overloaded{
          [](const Error::Offline&) -> std::string { return "Offline"; },
          [](const Error::Http& http) {
            return fmt::format("Http {{ status: {}, url: {} }}", http.status, debug_quote(http.url));
          },
          [](const Error::BadManifest& bad) { return fmt::format("BadManifest({})", debug_quote(bad.why)); },
          [](const Error::BadSignature& bad) { return fmt::format("BadSignature({})", debug_quote(bad.why)); },
          [](const Error::LauncherTooOld& old) {
            return fmt::format("LauncherTooOld {{ need: {} }}", debug_quote(old.need));
          },
          [](const Error::DiskFull& full) {
            return fmt::format("DiskFull {{ needed: {}, free: {} }}", full.needed, full.free);
          },
          [](const Error::Corrupt& corrupt) { return fmt::format("Corrupt({})", debug_quote(corrupt.what)); },
          [](const Error::Io& io) {
            return fmt::format("Io {{ err: {}, path: {} }}", io.err.debug(), debug_quote(io.path));
          },
          [](const Error::GameRunning&) -> std::string { return "GameRunning"; },
          [](const Error::Busy&) -> std::string { return "Busy"; },
          [](const Error::Other& other) { return fmt::format("Other({})", debug_quote(other.text)); },
      },
      error.value);
}

// An indent of -1 writes no white space. ensure_ascii false keeps non-ASCII as UTF-8, and replace
// writes U+FFFD for invalid bytes instead of throwing.
std::string compact_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  // Only bytes 0x20 to 0x7E other than the quote and the backslash count as plain. Control
  // characters, quotes, backslashes and any byte of 0x80 or above go through compact_json, so the
  // output matches it exactly.
  const bool plain = std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    out += compact_json(nlohmann::json(text));
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// Every failure reported this way is logged first, and only then is the page's value built.
std::string error_to_ipc(Error error) {
  log::error(log::target::ERROR, error_debug(error));
  return compact_json(error.ui());
}

// The path is stored as display text, so the messages format it directly.
Error io_error_with_context(IoError err, const std::filesystem::path& path) {
  return Error::Io{std::move(err), path_display(path)};
}

}  // namespace dunmarra
