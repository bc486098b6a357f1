#pragma once
// server_status: the realm's state for the page's status pill. The website's status API decides
// when it answers a valid body; any failure of it (no answer, a refused status, a body over
// REALM_DOCUMENT_LIMIT, an invalid body) falls back to the login-port probe. The command never fails and never writes a log line: a
// website that is down is an ordinary answer here, not a fault.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/dispatch.h"
#include "realm/port_probe.h"

namespace dunmarra {

inline constexpr std::chrono::milliseconds STATUS_TIMEOUT{6'000};

// The body of the website's status answer.
struct ApiStatus {
  bool online = false;
  std::optional<std::uint64_t> players;
  std::optional<bool> opening;

  bool operator==(const ApiStatus&) const = default;
};

// An object {online, players, opening} or an array [online, players, opening] (shorter arrays and
// missing keys take the defaults); the reader's message when the body is anything else.
std::expected<ApiStatus, std::string> parse_api_status(std::string_view body);

struct RealmStatus {
  std::string state;  // "online", "soon", "offline" or "unknown"
  std::optional<std::uint64_t> players;

  bool operator==(const RealmStatus&) const = default;
};

// {"state":…,"players":…}
std::string serialize_realm_status(const RealmStatus& status);

struct RealmStatusOptions {
  std::chrono::milliseconds timeout = STATUS_TIMEOUT;  // the whole status request
  ProbeOptions probe;                                  // the fallback's login probe
};

RealmStatus realm_status(AppState& state, const RealmStatusOptions& options = {});

CommandBody server_status_body(RealmStatusOptions options = {});

}  // namespace dunmarra
