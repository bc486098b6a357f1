/*
 * Answers the bridge's permission questions: whether a name is a launcher command, a refused shell
 * command or unknown, and whether an event is listed.
 */
#include "app/page_permissions.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/dispatch.h"

namespace dunmarra {

CallVerdict PagePermissions::check_call(std::string_view command) const {
  if (match_command(command)) return CallVerdict::LauncherCommand;
  // Reached only for names match_command rejects, which splits them into shell and unknown.
  if (command.starts_with("shell:")) return CallVerdict::NotAllowed;
  return CallVerdict::NotFound;
}

bool PagePermissions::may_listen(std::string_view event) const {
  return std::find(events.begin(), events.end(), event) != events.end();
}

std::string command_not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string command_not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed for this page", command);
}

std::string event_not_allowed_text(std::string_view event) {
  return fmt::format("Event {} not allowed for this page", event);
}

}  // namespace dunmarra
