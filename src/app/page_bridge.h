#pragma once
// The command bridge between the page and the launcher, as text: the scripts the shell injects
// before the page's own, the messages the page posts, and the scripts that hand replies and events
// back. The shell (src/shell) moves these texts through WebKit; everything here is testable
// without a window.
//
// The page's global API object `__DUNMARRA__` (main world, top frame, our origin only) offers
//   core.invoke(command, args) -> Promise: the reply value, or rejected with the failure text
//   event.listen(name, handler) -> Promise of an unlisten function; handler({event, id, payload})
// It talks to a relay script living in a world of its own: only that world can post to the
// shell's message handler, and the relay is injected into the top frame of our origin only, so a
// message that reaches the shell comes from our page's main frame.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/page_permissions.h"
#include "core/command_call.h"

namespace dunmarra {

inline constexpr std::string_view BRIDGE_GLOBAL = "__DUNMARRA__";
inline constexpr std::string_view BRIDGE_WORLD = "dunmarra-bridge";
inline constexpr std::string_view BRIDGE_HANDLER = "dunmarra";

struct InvokeMessage {
  std::string id;
  std::string command;
  std::string args_json;  // the page's arguments exactly as it serialised them
};

struct ListenMessage {
  std::string id;
  std::string event;
};

using BridgeMessage = std::variant<InvokeMessage, ListenMessage>;

// A message the relay posted; nullopt for anything malformed (which the shell drops).
std::optional<BridgeMessage> parse_bridge_message(std::string_view text);

// Scripts evaluated in BRIDGE_WORLD that settle call `id` / deliver an event to the listeners.
std::string reply_delivery_script(std::string_view id, ReplyKind kind, std::string_view text);
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

// The two scripts injected at document start: the global API object (main world) and the relay
// (BRIDGE_WORLD).
std::string bridge_page_script(const PagePermissions& permissions);
std::string bridge_relay_script(const PagePermissions& permissions);

}  // namespace dunmarra
