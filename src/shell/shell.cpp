#include "shell/shell.h"

#include <cstring>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "app/page_bridge.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/web_sandbox.h"
#include "shell/page_scheme.h"
#include "shell/rendering.h"
#include "shell/web_process_watch.h"
#include "shell/window_handle.h"

namespace dunmarra {
namespace {

bool is_our_page(const char* uri) {
  return uri != nullptr && std::strncmp(uri, PAGE_ORIGIN_PREFIX, std::strlen(PAGE_ORIGIN_PREFIX)) == 0;
}

// Navigation stays on our origin: links, drops of files or addresses onto the page, scripts that
// set location, and requests for new windows are all refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_our_page(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses: WebKit's default
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page is the launcher's whole interface, not a web page: the browser's menu (Back, Reload,
// which throws the page's state away, Open Image in New Window, Save Image As) has no place in it.
// Text fields keep their editing menu; a build with the inspector keeps its "Inspect Element".
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  if (webkit_hit_test_result_context_is_editable(hit)) return FALSE;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* entry = items; entry != nullptr; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu at all
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<Shell*>(data)->handle_bridge_message(text);
  g_free(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Shell*>(data)->handle_page_loaded();
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended on request";
  }
  return "for an unknown reason";
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  static_cast<Shell*>(data)->handle_web_process_ended(termination_text(reason));
}

void on_destroy(GtkWidget*, gpointer data) { static_cast<Shell*>(data)->handle_window_destroyed(); }

gboolean on_instance_request(gint, GIOCondition, gpointer data) {
  static_cast<Shell*>(data)->handle_second_instance();
  return G_SOURCE_CONTINUE;
}

GdkPixbuf* pixbuf_of(const RgbaIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

Shell::Shell(ShellInputs inputs)
    : inputs_(std::move(inputs)), web_process_ends_(inputs_.web_process_end_limit) {}

std::expected<std::unique_ptr<Shell>, std::string> Shell::build(ShellInputs inputs) {
  // The updater component reads its configuration once, here; a bad one stops the build.
  if (auto updater = check_updater_config(inputs.context.updater); !updater) {
    return std::unexpected(fmt::format("updater configuration: {}", updater.error()));
  }
  g_set_prgname(std::string(inputs.context.identity.identifier).c_str());
  g_set_application_name(std::string(inputs.context.identity.product_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  return std::unique_ptr<Shell>(new Shell(std::move(inputs)));
}

Shell::~Shell() {
  // A game's exit watcher may outlive the shell: from here on its events and window calls go nowhere.
  retire_lasting_copies();
  // The hooks may hold threads that emit: they end while everything they reach still exists.
  inputs_.hooks = {};
  // Tasks may still answer while AppState shuts its pool down: their posts are dropped.
  queue_->close();
  state_.reset();
  if (instance_watch_ != 0) g_source_remove(instance_watch_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

void Shell::create_window() {
  const AppContext& context = inputs_.context;
  const MainWindowConfig& config = context.window;

  if (config.theme == WindowTheme::Dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  WebKitWebsiteDataManager* data = nullptr;
  if (inputs_.web_data_dir) {
    // Made here, private to the player, before WebKit makes it with the umask's looser mode; what
    // WebKit then creates inside is reachable only through it. A failure is WebKit's to meet.
    (void)create_folders(*inputs_.web_data_dir);
    const std::string base = inputs_.web_data_dir->string();
    const std::string cache = (*inputs_.web_data_dir / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The content process decodes pictures from the website: it runs in WebKit's sandbox wherever
  // that can start. Where it cannot, switching it on would leave the window blank, so the page
  // runs without it and the log says why.
  if (auto sandbox = probe_web_sandbox(); sandbox) {
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  } else {
    log::warn(log::target::LAUNCHER, fmt::format("{}: {}", WEB_SANDBOX_OFF, sandbox.error()));
  }
  register_page_scheme(web_context_, context);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string world(BRIDGE_WORLD);
  for (const PageScript& script : context.page_scripts) {
    WebKitUserScript* user_script =
        script.world == PageScript::World::Bridge
            ? webkit_user_script_new_for_world(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr,
                                               nullptr)
            : webkit_user_script_new(script.source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  if (!inputs_.hooks.start_script.empty()) {
    WebKitUserScript* user_script =
        webkit_user_script_new(inputs_.hooks.start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string signal = fmt::format("script-message-received::{}", BRIDGE_HANDLER);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, std::string(BRIDGE_HANDLER).c_str(),
                                                                        world.c_str());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  apply_rendering_settings(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  unanswering_watch_ = std::make_unique<UnansweringWebProcessWatch>(
      view_, inputs_.hooks.web_process_patience.value_or(WEB_PROCESS_PATIENCE), [this] { handle_web_process_stuck(); });

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_role(window, std::string(config.label).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (context.default_window_icon) {
    GdkPixbuf* icon = pixbuf_of(*context.default_window_icon);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  apply_background(window_, view_, config.background);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  live_window_->store(window_);
  gtk_widget_show_all(window_);
}

std::expected<int, Error> Shell::run(const SetupHook& setup) {
  create_window();
  auto state = setup();
  // Built in place: g++ 12 wrongly sees the strings of a moved std::unexpected<Error> temporary
  // as maybe uninitialized (-Wmaybe-uninitialized).
  if (!state) return std::expected<int, Error>(std::unexpect, std::move(state.error()));
  state_ = std::move(*state);

  // Requests answered while the set-up ran are counted there and handled once the loop runs.
  if (inputs_.instance.request_fd() >= 0) {
    instance_watch_ = g_unix_fd_add(inputs_.instance.request_fd(), G_IO_IN, on_instance_request, this);
  }
  load_page();

  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  end_run();
  return exit_code_;
}

// For the player the launcher is gone the moment its loop ends; what still has to end does so
// without a window, and within a bound whatever the network does.
void Shell::end_run() {
  // From here on a later start waits for this process to end and then starts, rather than being
  // told that a window shows.
  inputs_.instance.begin_closing();
  // The loop no longer turns, so nothing else would send the window's removal to the display.
  if (window_ != nullptr) gtk_widget_hide(window_);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
  if (state_ && !end_work(*state_, inputs_.end_work_limit)) work_left_running_ = true;
}

void Shell::load_page() {
  const std::string url = fmt::format("{}{}", PAGE_ORIGIN_PREFIX, inputs_.context.window.url);
  webkit_web_view_load_uri(view_, url.c_str());
}

void Shell::quit(int code) {
  exit_code_ = code;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void Shell::exit(int code) {
  queue_->post([this, code] { quit(code); });
}

void Shell::exit_if_hidden(int code) {
  queue_->post([this, code] { end_unless_brought_back(code); });
}

// The hide went through the same queue before this, and a later start shows the window at once
// on this thread (bring_window_forward): a window on the screen now was brought back.
void Shell::end_unless_brought_back(int code) {
  const bool shown = window_ != nullptr && gtk_widget_get_visible(window_);
  // A start answered just before the close began was promised the window: it gets it.
  if (!shown && inputs_.instance.begin_closing() == 0) {
    quit(code);
    return;
  }
  inputs_.instance.stay_open();
  if (!shown) bring_window_forward();
  log::info(log::target::COMMANDS, "the window was brought back: the launcher stays open (after_start = close)");
}

void Shell::bring_window_forward() {
  // Shown here and now rather than through the queue, so that a close after start deciding on this
  // thread finds the window on the screen (end_unless_brought_back).
  if (window_ != nullptr && !gtk_widget_get_visible(window_)) gtk_widget_show(window_);
  // The running launcher comes forward: unminimized, then focused. A window that has gone is left.
  if (auto window = main_window()) {
    window->unminimize();
    window->focus();
  }
}

void Shell::emit(std::string_view name, std::string payload_json) {
  queue_->post([this, script = event_delivery_script(name, payload_json)]() mutable { deliver(std::move(script)); });
}

std::shared_ptr<WindowHandle> Shell::main_window() {
  if (live_window_->load() == nullptr) return nullptr;
  return std::make_shared<GtkWindowHandle>(queue_, live_window_);
}

void Shell::deliver(std::string script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      std::string(BRIDGE_WORLD).c_str(), nullptr, nullptr, nullptr, nullptr);
}

void Shell::handle_bridge_message(const std::string& text) {
  // The relay lives only in our origin's top frame; the view's address says which page that is.
  if (view_ == nullptr || !is_our_page(webkit_web_view_get_uri(view_))) return;
  auto message = parse_bridge_message(text);
  if (!message) return;

  // The reply goes to the page that asked: once its web process has ended, a command that
  // finishes later answers nobody.
  auto answer = [queue = queue_, this, generation = page_generation_](std::string id) {
    return Reply([queue, this, generation, id = std::move(id)](ReplyKind kind, std::string reply_text) {
      queue->post([this, generation, script = reply_delivery_script(id, kind, reply_text)]() mutable {
        if (generation == page_generation_) deliver(std::move(script));
      });
    });
  };

  if (const auto* listen = std::get_if<ListenMessage>(&*message)) {
    Reply reply = answer(listen->id);
    if (inputs_.context.permissions.may_listen(listen->event)) {
      reply.resolve_json("null");
    } else {
      reply.reject(event_not_allowed_text(listen->event));
    }
    return;
  }

  auto& invoke = std::get<InvokeMessage>(*message);
  Reply reply = answer(invoke.id);
  switch (inputs_.context.permissions.check_call(invoke.command)) {
    case CallVerdict::NotAllowed:
      reply.reject(command_not_allowed_text(invoke.command));
      return;
    case CallVerdict::NotFound:
      reply.reject(command_not_found_text(invoke.command));
      return;
    case CallVerdict::LauncherCommand:
      break;
  }
  if (!state_) {
    reply.reject("The launcher is not ready");
    return;
  }
  const std::string command = invoke.command;
  Reply fallback = reply;  // shares the sink: answered at most once in all
  if (!invoke_handler(*this, *state_, inputs_.bodies,
                      CommandCall{std::move(invoke.command), std::move(invoke.args_json), std::move(reply)})) {
    fallback.reject(command_not_found_text(command));
  }
}

void Shell::handle_second_instance() {
  if (inputs_.instance.take_requests() == 0) return;
  bring_window_forward();
}

void Shell::handle_page_loaded() {
  if (!page_loaded_once_) {
    page_loaded_once_ = true;
    reload_pending_ = false;
    if (inputs_.hooks.page_loaded) inputs_.hooks.page_loaded(view_, *this);
    return;
  }
  if (!reload_pending_) return;
  reload_pending_ = false;
  if (inputs_.hooks.page_reloaded) inputs_.hooks.page_reloaded(view_, reloads_);
}

// The view keeps its last frame but nothing answers in it any more. The page is loaded afresh and
// runs its start-up again; a command still running in the core finishes on its own. Its reply
// goes nowhere, and until it ends the busy lock it holds answers the new page's checks and
// updates with Busy, as it would answer any second caller.
void Shell::handle_web_process_ended(std::string_view reason) {
  if (view_ == nullptr) return;  // the window has gone: nothing to show the page in
  ++page_generation_;
  log::error(log::target::LAUNCHER, fmt::format("the page's web process ended: {}", reason));
  if (web_process_ends_.record(WebProcessEnds::Clock::now())) {
    stop_reason_ = web_process_ends_.limit_text();  // the caller's fatal stop says it and sets the code
    quit(exit_code_);
    return;
  }
  log::info(log::target::LAUNCHER, "loading the page again");
  ++reloads_;
  reload_pending_ = true;
  load_page();
}

// A stopped or stuck web process never ends by itself: ending it makes it one more end of the web
// process, which loads the page again (or, the third time, stops the launcher).
void Shell::handle_web_process_stuck() {
  if (view_ == nullptr) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(unanswering_watch_->patience()).count();
  log::error(log::target::LAUNCHER,
             fmt::format("the page's web process has not answered for {} seconds: ending it", seconds));
  webkit_web_view_terminate_web_process(view_);
}

void Shell::handle_window_destroyed() {
  unanswering_watch_.reset();
  live_window_->store(nullptr);
  window_ = nullptr;
  view_ = nullptr;
  quit(exit_code_);
}

}  // namespace dunmarra
