#pragma once
// The launcher's webview shell on GTK 3 and WebKitGTK 4.1: the window "main" showing the embedded
// page from app://localhost, the command bridge into invoke_handler, events to the page, and the
// answer to a second start. Only the main thread touches GTK and WebKit; other threads reach them
// through the one MainLoopQueue, so replies and events keep the order in which they were sent.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "app/main_loop_queue.h"
#include "app/web_process_ends.h"
#include "core/app_handle.h"
#include "core/dispatch.h"
#include "core/setup.h"
#include "platform/single_instance.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GMainLoop GMainLoop;

namespace dunmarra {

class UnansweringWebProcessWatch;

// Hooks of the test build; the launcher itself passes none.
struct ShellHooks {
  // Called once, on the main thread, when the page has loaded for the first time.
  std::function<void(WebKitWebView*, AppHandle&)> page_loaded;
  // Called on the main thread when the page has loaded again after its web process ended; the
  // number counts those loads from 1.
  std::function<void(WebKitWebView*, int)> page_reloaded;
  // Runs in the page's world at the start of every load, after the bridge and before the page's
  // own scripts (a bench's timing marks).
  std::string start_script;
  // Where the test launcher's requests go instead of the build's addresses (a closed loopback port
  // in the window tests), so a test never reaches out to a real host.
  std::optional<std::string> download_base;
  std::optional<std::string> website_base;
  // The span within which the web process's ends are counted, instead of a minute (a window test
  // on a slow machine, where three page loads take longer than that).
  std::optional<std::chrono::seconds> web_process_end_window;
  // The manifest key the test launcher trusts instead of the build's (a test realm's throwaway key).
  std::optional<std::string> manifest_public_key;
  // Plain http to loopback addresses, as a build against a local realm has it (a test's website).
  bool loopback_http = false;
  // How long the end waits for running work, instead of END_WORK_LIMIT.
  std::optional<std::chrono::milliseconds> end_work_limit;
  // How long the page's web process may go without answering before it is ended, instead of
  // WEB_PROCESS_PATIENCE (a window test that stops the process).
  std::optional<std::chrono::milliseconds> web_process_patience;
};

struct ShellInputs {
  AppContext context;
  CommandBodies bodies;
  SingleInstance instance;  // the primary's; the shell answers its requests
  // Where the view keeps the page's local storage; nullopt keeps it in memory only.
  std::optional<std::filesystem::path> web_data_dir;
  ShellHooks hooks;
  // How many ends of the page's web process, how close together, make the launcher stop.
  WebProcessEndLimit web_process_end_limit;
  // How long the launcher's end waits for the work it asked to stop (see end_work).
  std::chrono::milliseconds end_work_limit = END_WORK_LIMIT;
};

using SetupHook = std::function<std::expected<std::unique_ptr<AppState>, Error>()>;

class Shell final : public AppHandle {
 public:
  // Initialises GTK and the shell's components. Fails with the reason (no display, an updater
  // configuration that is not usable).
  static std::expected<std::unique_ptr<Shell>, std::string> build(ShellInputs inputs);
  ~Shell() override;

  // Creates the window "main", runs `setup` (its failure is returned), loads the page and runs the
  // event loop until the window closes or exit() is called. Then the window leaves the screen at
  // once, later starts are told the launcher is closing, and the running work is asked to stop and
  // waited for within its limit (end_work). Returns the exit code.
  std::expected<int, Error> run(const SetupHook& setup);

  // Why the event loop ended against the player's will (the page's web process kept ending):
  // the caller's fatal stop says it. nullopt after a normal end.
  const std::optional<std::string>& stop_reason() const { return stop_reason_; }

  // True when work was still running after the end's wait: it uses the shell and the state, so the
  // caller ends the process without destroying them.
  bool work_left_running() const { return work_left_running_; }

  // AppHandle: callable from any thread.
  void emit(std::string_view name, std::string payload_json) override;
  std::shared_ptr<WindowHandle> main_window() override;
  void exit(int code) override;
  void exit_if_hidden(int code) override;

  // Main-thread entry points of the GTK callbacks.
  void handle_bridge_message(const std::string& text);
  void handle_second_instance();
  void handle_page_loaded();
  void handle_web_process_ended(std::string_view reason);
  void handle_web_process_stuck();
  void handle_window_destroyed();
  WebKitWebView* view() const { return view_; }
  const AppContext& context() const { return inputs_.context; }

 private:
  explicit Shell(ShellInputs inputs);
  void create_window();
  void load_page();
  void deliver(std::string script);  // main thread
  void quit(int code);
  void bring_window_forward();           // main thread
  void end_unless_brought_back(int code);  // main thread
  void end_run();                        // main thread, once the loop has ended

  ShellInputs inputs_;
  std::shared_ptr<MainLoopQueue> queue_ = std::make_shared<MainLoopQueue>();
  std::unique_ptr<AppState> state_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<std::atomic<GtkWidget*>> live_window_ = std::make_shared<std::atomic<GtkWidget*>>(nullptr);
  unsigned instance_watch_ = 0;
  bool page_loaded_once_ = false;
  // Which web process shows the page: a new one after every end of the old one. A reply is
  // delivered only to the page of the process that made the call, so a command that finishes
  // after a crash never answers the page loaded since. (Within one process the page's bridge
  // itself ignores replies meant for an earlier load: its call ids carry a per-load prefix. The
  // view's "committed" signal cannot mark loads here: the page's first calls may reach the shell
  // before it.)
  std::uint64_t page_generation_ = 0;
  WebProcessEnds web_process_ends_;
  std::unique_ptr<UnansweringWebProcessWatch> unanswering_watch_;
  int reloads_ = 0;              // loads of the page after its web process ended
  bool reload_pending_ = false;  // such a load has not finished yet
  std::optional<std::string> stop_reason_;
  bool work_left_running_ = false;
  int exit_code_ = 0;
  GMainLoop* loop_ = nullptr;
};

}  // namespace dunmarra
