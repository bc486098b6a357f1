// The texts of an HttpFailure and the small value helpers of the client's types.

#include <fmt/format.h>

#include "net/http_client.h"
#include "net/http_status.h"
#include "support/text.h"

namespace dunmarra {
namespace {

// The enumerator's own name, for debug(); a value outside the nine cases leaves the switch and
// gets "Request".
std::string_view kind_name(HttpFailureKind kind) {
  switch (kind) {
    case HttpFailureKind::Builder: return "Builder";
    case HttpFailureKind::Request: return "Request";
    case HttpFailureKind::Redirect: return "Redirect";
    case HttpFailureKind::Status: return "Status";
    case HttpFailureKind::Body: return "Body";
    case HttpFailureKind::Decode: return "Decode";
    case HttpFailureKind::Upgrade: return "Upgrade";
    case HttpFailureKind::Cancelled: return "Cancelled";
    case HttpFailureKind::Setup: return "Setup";
  }
  return "Request";
}

// Builds the Status text from the code and its phrase: 404 gives "HTTP status client error (404
// Not Found)", 599 (no phrase) gives "HTTP status server error (599 <unknown status code>)", and a
// code below 400, such as 302, gets the family "error".
std::string status_text(std::optional<std::uint16_t> status) {
  if (!status) return "HTTP status error";
  std::string_view phrase = http_reason_phrase(*status);
  std::string code = phrase.empty() ? fmt::format("{} <unknown status code>", *status)
                                    : fmt::format("{} {}", *status, phrase);
  std::string_view family = *status >= 500 ? "server error" : *status >= 400 ? "client error" : "error";
  return fmt::format("HTTP status {} ({})", family, code);
}

}  // namespace

// A fixed phrase per kind, except that Status uses the code's text and Setup appends the detail; "
// for url (...)" follows only when url is non-empty.
std::string HttpFailure::display() const {
  std::string text;
  switch (kind) {
    case HttpFailureKind::Builder: text = "builder error"; break;
    case HttpFailureKind::Request: text = "error sending request"; break;
    case HttpFailureKind::Redirect: text = "error following redirect"; break;
    case HttpFailureKind::Status: text = status_text(status); break;
    case HttpFailureKind::Body: text = "error reading response body"; break;
    case HttpFailureKind::Decode: text = "error decoding response body"; break;
    case HttpFailureKind::Upgrade: text = "error upgrading connection"; break;
    case HttpFailureKind::Cancelled: text = "request cancelled"; break;
    case HttpFailureKind::Setup: text = "HTTP client fault: " + detail; break;
  }
  if (!url.empty()) text += fmt::format(" for url ({})", url);
  return text;
}

std::string HttpFailure::debug() const {
  // Doubled braces print a literal "{". Url and detail go through debug_quote, status and detail
  // appear only when set, and connect and timed_out always appear.
  std::string text = fmt::format("HttpFailure {{ kind: {}, url: {}", kind_name(kind), debug_quote(url));
  if (status) text += fmt::format(", status: {}", *status);
  text += fmt::format(", connect: {}, timed_out: {}", connect, timed_out);
  if (!detail.empty()) text += fmt::format(", source: {}", debug_quote(detail));
  text += " }";
  return text;
}

// Only kind, status and url are set; the other fields keep their defaults.
HttpFailure HttpClient::status_failure(const HttpResponseHead& head) {
  return HttpFailure{.kind = HttpFailureKind::Status, .status = head.status, .url = head.url};
}

// A linear scan that answers the first header whose name equals the argument byte for byte, so
// later duplicates are never seen. The view points into this head and lives only as long as it
// does.
std::optional<std::string_view> HttpResponseHead::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace dunmarra
