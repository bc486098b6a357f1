#pragma once
// The upload of an unclean run's log tail: one POST to the website's /api/client-log, run as a
// detached task that play never waits for. An answer the website counts as delivered stores the
// tail's digest in state/log-report.sent, so the same tail is never sent again; any other outcome
// leaves the marker alone and the next play offers the tail again. There is no retry within a run.
//
// The body is compact JSON with its keys in byte order:
//   {"channel":…,"gameVersion":…,"launcherVersion":"0.2.26","lines":…,"platform":"win-x64","source":…}
//
// The log goes only where it is meant to: an https website (TLS verified by the client), or plain
// http on the loopback interface in a build against a local test realm (the rule the launcher's
// updater follows), and no redirect is followed, as a 307 or 308 would re-send the player's log to
// another address.
//
// Log lines (target dunmarra_launcher::log_report), one per upload:
//   INFO log report: the failed run's log ({source}, {bytes} bytes) was sent, the website answered {status}
//   WARN log report: sent ({source}, answer {status}) but {marker} could not be written, it is sent again at the next start: {error}
//   WARN log report: the website answered {status} to the failed run's log ({source}), it is tried again at the next start
//   WARN log report: upload of the failed run's log ({source}) failed, it is tried again at the next start: {error}

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "play/log_tail.h"
#include "update/launcher/updater_release.h"

namespace dunmarra {

inline constexpr std::chrono::milliseconds LOG_REPORT_TIMEOUT{20'000};
inline constexpr std::string_view LOG_REPORT_PATH = "/api/client-log";

struct LogReportOptions {
  // The whole request, connection included.
  std::chrono::milliseconds timeout = LOG_REPORT_TIMEOUT;
  // Schemes the website address may use. Only tests add "http" to reach a loopback server.
  std::vector<std::string> allowed_schemes{"https"};
};

// Everything the upload needs, copied so the task depends on nothing of the command that started it.
struct LogReport {
  LogTail tail;
  std::string channel;
  std::string game_version;
  std::filesystem::path data_dir;
  std::string website_base;
  // A build against a local test realm (AppConfig::loopback_http) may post to a loopback website
  // over plain http.
  LoopbackHttp loopback_http = LoopbackHttp::Refused;
  HttpClient http;
};

// 2xx, 400, 413 and 415: delivered, or refused for good in a way a resend would not change.
bool is_accepted_log_report_status(std::uint16_t status);

// The request body.
std::string log_report_body(const LogTail& tail, std::string_view channel, std::string_view game_version);

// The task's body: the POST, the marker after an accepted answer, one log line.
void send_log_report(const LogReport& report, const LogReportOptions& options = {});

}  // namespace dunmarra
