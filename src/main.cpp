// The launcher's process entry: launcher_main assembles the shell and runs it on the main thread.
//
// Start-up order: one instance first (a second start ends here, before anything else of the
// launcher runs: no window, no log line, no settings read; it exits 0 once the running launcher
// answered, and with a sentence on standard error and code 1 when it does not or cannot be
// reached; a first start whose socket cannot be set up goes on with a WARN line), then the log,
// the updater's settings, the set-up hook and the command handler, the application context built
// on its own 8 MiB thread, and finally the shell's event loop. Its end takes the window off the
// screen at once and ends the process within a bound whatever the network does: running work is
// asked to stop, and what does not stop in time is left to die with the process. Every fatal stop writes one line to the standard error
// stream (and to launcher.log once it is open) and ends with exit code 101; so does a page whose web
// process keeps ending (the shell gives up rather than loading it again for ever).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "app/command_table.h"
#include "app/context_thread.h"
#include "app/frontend_assets.h"
#include "core/dispatch.h"
#include "core/setup.h"
#include "platform/log.h"
#include "platform/single_instance.h"
#include "shell/shell.h"

#ifdef DUNMARRA_TEST_HOOKS
#include "shell/test_hooks.h"
#endif

namespace dunmarra {
namespace {

constexpr int FATAL_EXIT_CODE = 101;
// A second start whose running launcher does not answer: not a fault of this process, but the
// player must learn that nothing will show.
constexpr int NOT_ANSWERED_EXIT_CODE = 1;
// How long a second start keeps trying to reach a launcher that is still starting up.
constexpr std::chrono::milliseconds SECOND_START_WAIT{2000};

// A fatal stop: one line on standard error and, once the log file is open, in launcher.log too,
// where a player who started the launcher from the desktop can find it.
class StartupStop {
 public:
  void log_file_opened() { log_file_open_ = true; }

  int fatal(const std::string& message) const {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    if (log_file_open_) log::error(log::target::LAUNCHER, message);
    return FATAL_EXIT_CODE;
  }
  int shell_failure(std::string_view debug_text) const {
    return fatal(fmt::format("error while running the Dunmarra launcher: {}", debug_text));
  }

 private:
  bool log_file_open_ = false;
};

}  // namespace

int launcher_main(ShellHooks hooks) {
  StartupStop stop;
  SetupInputs inputs = platform_setup_inputs();
  if (hooks.download_base) inputs.config.download_base = *hooks.download_base;
  if (hooks.website_base) inputs.config.website_base = *hooks.website_base;
  if (hooks.manifest_public_key) inputs.config.manifest_public_key = *hooks.manifest_public_key;
  if (hooks.loopback_http) inputs.config.loopback_http = true;
  const std::optional<std::filesystem::path> data_dir = data_dir_of(inputs);

  // 1-2. One instance per data folder; it answers later starts from here on, set-up included.
  auto instance = SingleInstance::claim(
      InstancePlaces{.data_dir = data_dir.value_or(std::filesystem::path()),
                     .runtime_folder = instance_runtime_folder(APP_IDENTITY.identifier)},
      SECOND_START_WAIT);
  if (!instance && (instance.error().kind == InstanceFailure::Kind::NotAnswered ||
                    instance.error().kind == InstanceFailure::Kind::Closing)) {
    std::fprintf(stderr, "%s\n", instance.error().text.c_str());
    return NOT_ANSWERED_EXIT_CODE;
  }
  if (!instance) return stop.shell_failure(fmt::format("one-instance component: {}", instance.error().text));
  if (instance->role() == SingleInstance::Role::Secondary) return 0;

  // 3. The log: standard output and launcher.log in the application's log folder.
  std::optional<std::filesystem::path> log_dir = inputs.app_log_dir;
  if (!log_dir && data_dir) log_dir = *data_dir / "logs";
  if (log_dir) {
    if (auto failure = log::start(*log_dir)) {
      log::warn(log::target::LAUNCHER, *failure);
    } else {
      stop.log_file_opened();
    }
  }
  if (!instance->socket_problem().empty()) {
    log::warn(log::target::LAUNCHER,
              fmt::format("one-instance component: {}; starting without the socket: the data folder's lock still "
                          "keeps this launcher the only one, but a later start cannot bring its window forward",
                          instance->socket_problem()));
  }

  // 4-6. The updater's settings come with the context and are checked when the shell is built;
  // the set-up hook and the command handler are handed to the shell below.
  CommandBodies bodies = launcher_command_bodies();

  // 7. The application context, on its own thread, waited for at once.
  FrontendAssets assets = embedded_frontend_assets();
  auto context = run_on_context_thread([assets] { return build_app_context(assets); });
  if (!context) return stop.fatal(context_failure_message(context.error()));

  // 8. Build the shell and run its event loop.
  std::optional<std::filesystem::path> web_data;
  if (data_dir) web_data = *data_dir / "webview";
  WebProcessEndLimit web_process_end_limit;
  if (hooks.web_process_end_window) web_process_end_limit.window = *hooks.web_process_end_window;
  const std::chrono::milliseconds end_work_limit = hooks.end_work_limit.value_or(END_WORK_LIMIT);
  auto shell = Shell::build(ShellInputs{std::move(*context), std::move(bodies), std::move(*instance), web_data,
                                        std::move(hooks), web_process_end_limit, end_work_limit});
  if (!shell) return stop.shell_failure(shell.error());
  auto ran = (*shell)->run([&inputs] { return setup(inputs); });
  int code = 0;
  if (!ran) {
    code = stop.fatal(fmt::format("the set-up of the Dunmarra launcher failed: {}", setup_failure_text(ran.error())));
  } else if (const auto& reason = (*shell)->stop_reason()) {
    code = stop.shell_failure(*reason);
  } else {
    code = *ran;
  }
  // Work that outlived its limit still runs on other threads and uses the shell and the state: the
  // process ends here instead of destroying them under it. The log has written every line already.
  if ((*shell)->work_left_running()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace dunmarra

int main() {
#ifdef DUNMARRA_TEST_HOOKS
  return dunmarra::launcher_main(dunmarra::test_hooks_from_environment());
#else
  return dunmarra::launcher_main({});
#endif
}
