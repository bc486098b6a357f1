#pragma once
// check_servers: whether the realm's login and game servers accept TCP connections on the server
// host that the last sync wrote into the installation index. Both probes run at the same time, so
// the command takes about as long as the slower one. Nothing here writes a log line.

#include <expected>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/dispatch.h"
#include "realm/port_probe.h"

namespace dunmarra {

inline constexpr std::string_view SERVER_HOST_UNKNOWN = "The server address is not known yet. Update the game first.";

struct ServerCheck {
  std::string host;
  bool login = false;
  bool game = false;

  bool operator==(const ServerCheck&) const = default;
};

// {"host":…,"login":…,"game":…}
std::string serialize_server_check(const ServerCheck& check);

// The check, or SERVER_HOST_UNKNOWN (no probe) when the index holds no server host.
std::expected<ServerCheck, std::string> check_servers(AppState& state, const ProbeOptions& options = {});

CommandBody check_servers_body(ProbeOptions options = {});

}  // namespace dunmarra
