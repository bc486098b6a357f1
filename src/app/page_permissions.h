#pragma once
// PagePermissions: what the page may reach through the bridge. It may call the launcher's
// nineteen commands and listen to the launcher's three events; the shell's own commands (names of
// the form "shell:<group>.<command>", e.g. "shell:window.set_title") are not open to it, and any other name is not found.

#include <array>
#include <string>
#include <string_view>

namespace dunmarra {

enum class CallVerdict {
  LauncherCommand,  // hand it to invoke_handler
  NotAllowed,       // a shell command outside the page's permissions
  NotFound,         // no such command
};

struct PagePermissions {
  std::array<std::string_view, 3> events{"progress", "launcher-update", "game-exited"};
  // The page's origin and the one window it may act in.
  std::string_view origin = "app://localhost";
  std::string_view window = "main";

  CallVerdict check_call(std::string_view command) const;
  bool may_listen(std::string_view event) const;
};

// The failure texts the page receives for refused calls.
std::string command_not_found_text(std::string_view command);
std::string command_not_allowed_text(std::string_view command);
std::string event_not_allowed_text(std::string_view event);

}  // namespace dunmarra
