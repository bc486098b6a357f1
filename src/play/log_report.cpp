/*
 * Sends the log tail and turns the answer into one log line, plus the marker write when the answer
 * is accepted. send_log_report checks the address, streams the POST with a head callback that
 * keeps only the status, and then takes one of four branches: no status, a status worth a resend,
 * a marker that cannot be written, or success. The marker is written only after an accepted
 * status, so every failure leaves the old digest in place and read_log_tail offers the same tail
 * again.
 */
#include "play/log_report.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "core/error.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/text.h"

namespace dunmarra {

// Example: 204 and 413 give true; 301 (no redirect is followed), 429 and 503 give false, so those
// runs are offered again.
bool is_accepted_log_report_status(std::uint16_t status) {
  return (status >= 200 && status <= 299) || status == 400 || status == 413 || status == 415;
}

std::string log_report_body(const LogTail& tail, std::string_view channel, std::string_view game_version) {
  // nlohmann::json keeps its keys in byte order, the order the website reads them in.
  const nlohmann::json body{
      {"channel", channel},   {"gameVersion", game_version}, {"launcherVersion", LAUNCHER_VERSION},
      {"lines", tail.lines},  {"platform", PLATFORM},        {"source", tail.source},
  };
  return compact_json(body);
}

namespace {

void upload_failed(const LogReport& report, std::string_view why) {
  log::warn(log::target::LOG_REPORT,
            fmt::format("log report: upload of the failed run's log ({}) failed, it is tried again at the next start: {}",
                        report.tail.source, why));
}

// Stores the digest of the accepted tail, in place.
std::expected<void, IoError> remember_accepted(const LogReport& report) {
  const std::filesystem::path marker = log_report_sent_path(report.data_dir);
  // The state folder may not exist yet at the first accepted report; a failure to create it is
  // returned as it is, and nothing is written.
  if (auto created = create_folders(marker.parent_path()); !created) return created;
  return write_file(marker, report.tail.digest);
}

}  // namespace

void send_log_report(const LogReport& report, const LogReportOptions& options) {
  const std::string url = report.website_base + std::string(LOG_REPORT_PATH);
  // A refused scheme, or plain http off the loopback interface, ends here before any request and
  // is logged as a failed upload.
  if (auto usable = check_address(url, options.allowed_schemes, report.loopback_http); !usable) {
    upload_failed(report, usable.error());
    return;
  }
  // The answer's status is all that matters: the transfer ends with the head, the body is never read.
  std::optional<std::uint16_t> answered;
  const HttpStreamCallbacks take_status{.on_head = [&answered](const HttpResponseHead& head) {
    answered = head.status;
    // Returning false stops the transfer after the head. answered is set before that, so once a
    // status has arrived the outcome of stream is no longer looked at.
    return false;
  }};
  auto sent = report.http.stream({.url = url,
                                  .json_body = log_report_body(report.tail, report.channel, report.game_version),
                                  .timeout = options.timeout,
                                  .follow_redirects = false},
                                 take_status);
  if (!answered) {
    // A stream that succeeded without ever reaching on_head is logged as "no answer"; otherwise
    // the client's error text is logged.
    upload_failed(report, sent ? std::string("no answer") : sent.error().display());
    return;
  }

  const std::uint16_t status = *answered;
  const std::string_view source = report.tail.source;
  if (!is_accepted_log_report_status(status)) {
    log::warn(log::target::LOG_REPORT,
              fmt::format("log report: the website answered {} to the failed run's log ({}), it is tried again at "
                          "the next start",
                          status, source));
    return;
  }
  if (auto stored = remember_accepted(report); !stored) {
    log::warn(log::target::LOG_REPORT,
              fmt::format("log report: sent ({}, answer {}) but {} could not be written, it is sent again at the next "
                          "start: {}",
                          source, status, path_display(log_report_sent_path(report.data_dir)), stored.error().display()));
    return;
  }
  // The byte count is that of lines after U+FFFD replacement, which can differ from the raw tail
  // the digest covers.
  log::info(log::target::LOG_REPORT,
            fmt::format("log report: the failed run's log ({}, {} bytes) was sent, the website answered {}", source,
                        report.tail.lines.size(), status));
}

}  // namespace dunmarra
