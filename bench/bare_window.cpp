// The bare limit of the whole-launcher bench: a window of the same toolkit showing the same page
// files the launcher embeds, with the launcher's own page-side bridge but a stand-in relay that
// answers every call from a table of replies. Nothing of the launcher runs: no state, no log, no
// HTTP client, no task pool, no single-instance lock. Whatever it costs, the launcher cannot cost less.
//
//   bench_bare_window --replies FILE [--data DIR] [--start-script FILE] [--probe FILE --report FILE] [--acceleration always|never]
//
// FILE of --replies: a JSON object {command: {"ok": bool, "value": text}}; a command it lacks is
// rejected. --data keeps the page's storage in DIR as the launcher keeps it in its data folder
// (without it, in memory). --start-script runs in the page at document start after the bridge (the bench's timing
// marks); --probe is the body of an async function run once the page has loaded, whose result goes
// to --report, as in the launcher's test build.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app/app_context.h"
#include "app/frontend_assets.h"
#include "app/page_bridge.h"
#include "shell/page_scheme.h"
#include "shell/rendering.h"

namespace {

using namespace dunmarra;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Answers the page-side bridge's calls from the table, a task later, the way the launcher's relay
// delivers its replies: one "answer" event per call, listen calls resolved with null.
std::string stand_in_relay(const std::string& replies_json) {
  return fmt::format(R"js((() => {{
  'use strict';
  const REPLIES = {replies};
  document.addEventListener('dunmarra-bridge:call', (call) => {{
    let message;
    try {{ message = JSON.parse(call.detail); }} catch (error) {{ return; }}
    let answer = {{ kind: 'reply', id: message.id, ok: true, value: 'null' }};
    if (message.kind === 'invoke') {{
      const reply = REPLIES[message.cmd];
      answer = reply ? {{ kind: 'reply', id: message.id, ok: reply.ok, value: reply.value }}
                     : {{ kind: 'reply', id: message.id, ok: false, value: message.cmd + ' is not in the stand-in' }};
    }}
    setTimeout(() => document.dispatchEvent(new CustomEvent('dunmarra-bridge:answer', {{ detail: JSON.stringify(answer) }})), 0);
  }});
}})();
)js",
                     fmt::arg("replies", replies_json));
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

struct Probe {
  std::string body;
  std::string report;
  bool ran = false;
};

void on_probe_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::string text;
  if (value == nullptr) {
    text = nlohmann::json{{"probeError", error != nullptr ? error->message : "unknown"}}.dump();
    if (error != nullptr) g_error_free(error);
  } else {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
    g_object_unref(value);
  }
  const std::string temporary = probe->report + ".tmp";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  std::rename(temporary.c_str(), probe->report.c_str());
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (event != WEBKIT_LOAD_FINISHED || probe->ran || probe->body.empty()) return;
  probe->ran = true;
  webkit_web_view_call_async_javascript_function(view, probe->body.c_str(), static_cast<gssize>(probe->body.size()),
                                                 nullptr, nullptr, nullptr, nullptr, on_probe_done, probe);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  if (!options.contains("--replies")) {
    std::fprintf(stderr, "usage: %s --replies FILE [--data DIR] [--start-script FILE] [--probe FILE --report FILE] [--acceleration always|never]\n",
                 argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  // The launcher's page files and policy, served by the same scheme handler.
  const AppContext context = build_app_context(embedded_frontend_assets());
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  WebKitWebsiteDataManager* data = nullptr;
  if (options.contains("--data")) {
    const std::string base = options["--data"];
    const std::string cache = base + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_page_scheme(web_context, context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, bridge_page_script(context.permissions));
  add_script(content, stand_in_relay(read_whole(options["--replies"])));
  if (options.contains("--start-script")) add_script(content, read_whole(options["--start-script"]));

  auto probe = std::make_unique<Probe>();
  if (options.contains("--probe") && options.contains("--report")) {
    probe->body = read_whole(options["--probe"]);
    probe->report = options["--report"];
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(context.window.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), context.window.width, context.window.height);
  GdkGeometry minimum{};
  minimum.min_width = context.window.min_width;
  minimum.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebView* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  // Drawn as the launcher draws, unless the bench compares the engine's other way (--acceleration).
  const auto acceleration = parse_acceleration(options["--acceleration"]);
  apply_rendering_settings(webkit_web_view_get_settings(view), acceleration.value_or(LAUNCHER_ACCELERATION));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), probe.get());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, fmt::format("{}{}", PAGE_ORIGIN_PREFIX, context.window.url).c_str());

  gtk_main();
  g_object_unref(web_context);
  return 0;
}
