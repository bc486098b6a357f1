/*
 * Builds and parses the texts of the page bridge. The page script posts each call as a JSON string
 * on a document event, and the relay forwards that string to the shell's handler.
 * parse_bridge_message checks it. Replies and events return as scripts calling __dunmarraDeliver
 * in the relay world, which re-dispatches them as answer events that the page script matches by id
 * or event name.
 */
#include "app/page_bridge.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.h"

namespace dunmarra {
namespace {

// Both scripts are built from these names, so the page script and the relay agree on the event
// types they exchange.
constexpr std::string_view CALL_EVENT = "dunmarra-bridge:call";
constexpr std::string_view ANSWER_EVENT = "dunmarra-bridge:answer";

// A JS string literal of any text: JSON string syntax, invalid UTF-8 replaced rather than thrown.
std::string js_string(std::string_view text) {
  return compact_json(nlohmann::json(std::string(text)));
}

std::string delivery(const nlohmann::json& message) {
  const std::string text = compact_json(message);
  // The message is serialised twice, to JSON text and then to a quoted JS string, so the relay
  // receives one string. The && makes the script do nothing where the relay has not installed the
  // deliver function.
  return fmt::format("globalThis.__dunmarraDeliver && globalThis.__dunmarraDeliver({});", js_string(text));
}

std::optional<std::string> text_field(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  // A missing key and a non-string value both read as absent, so callers treat both as malformed.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Shared opening of both injected scripts: only our origin's top frame gets a bridge.
std::string guard(const PagePermissions& permissions) {
  // A bare return, so this only works inside the function wrappers of the two scripts.
  return fmt::format("if (window.top !== window || location.origin !== {}) return;", js_string(permissions.origin));
}

}  // namespace

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  // Parsed without exceptions: invalid JSON yields a discarded value, which fails the object test.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto kind = text_field(message, "kind");
  const auto id = text_field(message, "id");
  if (!kind || !id) return std::nullopt;
  // Unknown kinds fall through to nullopt. args stays a string, so the command gets the page's
  // text unchanged.
  if (*kind == "invoke") {
    auto command = text_field(message, "cmd");
    auto args = text_field(message, "args");
    if (!command || !args) return std::nullopt;
    return InvokeMessage{*id, *command, *args};
  }
  if (*kind == "listen") {
    auto event = text_field(message, "event");
    if (!event) return std::nullopt;
    return ListenMessage{*id, *event};
  }
  return std::nullopt;
}

std::string reply_delivery_script(std::string_view id, ReplyKind kind, std::string_view text) {
  // The value is a string either way. The page parses it as JSON only when ok is true, and
  // otherwise rejects with it as is.
  return delivery({{"kind", "reply"}, {"id", id}, {"ok", kind == ReplyKind::Resolve}, {"value", text}});
}

std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
  // The payload is also a JSON string, parsed by the page before its handlers run; one that fails
  // to parse is dropped.
  return delivery({{"kind", "event"}, {"name", event}, {"payload", payload_json}});
}

std::string bridge_page_script(const PagePermissions& permissions) {
  // Doubled braces are literal braces for fmt. The page ignores replies with unknown ids, so a
  // repeated reply settles nothing.
  return fmt::format(R"js((() => {{
  'use strict';
  {guard}
  const CALL = {call};
  const ANSWER = {answer};
  // Call ids carry a per-load prefix: a reply meant for a page that has since reloaded finds nothing.
  const load = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let counter = 0;
  let eventCounter = 0;
  const pending = new Map();
  const listeners = new Map();

  const send = (message) => new Promise((resolve, reject) => {{
    const id = load + ':' + (++counter);
    pending.set(id, {{ resolve, reject }});
    document.dispatchEvent(new CustomEvent(CALL, {{ detail: JSON.stringify(Object.assign({{ id }}, message)) }}));
  }});

  document.addEventListener(ANSWER, (answer) => {{
    let message;
    try {{ message = JSON.parse(answer.detail); }} catch (error) {{ return; }}
    if (message.kind === 'reply') {{
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (!message.ok) {{ call.reject(message.value); return; }}
      let value;
      try {{ value = JSON.parse(message.value); }} catch (error) {{ call.reject(String(error)); return; }}
      call.resolve(value);
    }} else if (message.kind === 'event') {{
      const handlers = listeners.get(message.name);
      if (!handlers || handlers.size === 0) return;
      let payload;
      try {{ payload = JSON.parse(message.payload); }} catch (error) {{ return; }}
      const record = Object.freeze({{ event: message.name, id: ++eventCounter, payload }});
      for (const handler of [...handlers]) {{
        try {{ handler(record); }} catch (error) {{ console.error(error); }}
      }}
    }}
  }});

  const invoke = (command, args) =>
    send({{ kind: 'invoke', cmd: String(command), args: JSON.stringify(args === undefined ? {{}} : args) }});

  const listen = (name, handler) => {{
    const event = String(name);
    if (typeof handler !== 'function') return Promise.reject('The handler of ' + event + ' is not a function');
    return send({{ kind: 'listen', event }}).then(() => {{
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (record) => handler(record);
      listeners.get(event).add(entry);
      return () => {{ listeners.get(event).delete(entry); }};
    }});
  }};

  Object.defineProperty(window, {global}, {{
    value: Object.freeze({{ core: Object.freeze({{ invoke }}), event: Object.freeze({{ listen }}) }}),
    writable: false,
    configurable: false,
    enumerable: false,
  }});
}})();
)js",
                     fmt::arg("guard", guard(permissions)), fmt::arg("call", js_string(CALL_EVENT)),
                     fmt::arg("answer", js_string(ANSWER_EVENT)), fmt::arg("global", js_string(BRIDGE_GLOBAL)));
}

std::string bridge_relay_script(const PagePermissions& permissions) {
  // The relay returns early when the shell's handler is absent, leaving no call listener and no
  // deliver function.
  return fmt::format(R"js((() => {{
  'use strict';
  {guard}
  const handlers = window.webkit && window.webkit.messageHandlers;
  const shell = handlers && handlers[{handler}];
  if (!shell) return;
  document.addEventListener({call}, (call) => {{
    if (typeof call.detail === 'string') shell.postMessage(call.detail);
  }});
  globalThis.__dunmarraDeliver = (text) => {{
    document.dispatchEvent(new CustomEvent({answer}, {{ detail: text }}));
  }};
}})();
)js",
                     fmt::arg("guard", guard(permissions)), fmt::arg("handler", js_string(BRIDGE_HANDLER)),
                     fmt::arg("call", js_string(CALL_EVENT)), fmt::arg("answer", js_string(ANSWER_EVENT)));
}

}  // namespace dunmarra
