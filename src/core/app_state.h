#pragma once
// AppState: the launcher's one shared state, built by set-up and owned by the shell until exit.
// The folders, the client and the configuration are fixed once built; everything that changes
// later sits behind its own lock, and no code holds two of those locks at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/settings.h"
#include "net/http_client.h"
#include "realm/store_item.h"
#include "support/busy_flag.h"
#include "support/poison_mutex.h"
#include "support/task_pool.h"

namespace dunmarra {

inline constexpr std::string_view LAUNCHER_VERSION = "0.2.26";
inline constexpr std::string_view PLATFORM = "win-x64";
inline constexpr std::string_view USER_AGENT = "Dunmarra-Launcher/0.2.26";
inline constexpr std::string_view GAME_EXE_NAME = "VureveZeRazu.exe";

// Addresses and keys fixed when the launcher is built. Tests pass their own (a loopback server, a
// throwaway key): nothing reads these from globals.
struct AppConfig {
  std::string download_base;        // scheme and host, no trailing '/'
  std::string website_base;         // scheme and host, no trailing '/'
  std::string manifest_public_key;  // the key line of the manifest signer's minisign public key
  std::string updater_public_key;   // base64 of the launcher release signer's public key file
  // The build targets a local test realm: its download base is plain http on the loopback interface
  // (the build settings allow http nowhere else), so the launcher's updater may use it too.
  bool loopback_http = false;

  // The build's own values.
  static AppConfig built_in();
};

using RunningGame = PoisonMutex<std::optional<std::uint32_t>>;
using StoreCache = PoisonMutex<std::optional<std::vector<StoreItem>>>;

struct AppState {
  std::filesystem::path data_dir;
  std::filesystem::path game_dir;
  std::filesystem::path log_dir;
  HttpClient http;
  AppConfig config;
  // Shared with the watcher thread of a started game, which may outlive a command.
  std::shared_ptr<RunningGame> running_game = std::make_shared<RunningGame>();
  PoisonMutex<Settings> settings;
  BusyFlag busy;
  StoreCache store_cache;
  // Requested once, when the launcher ends (end_work): an update stops at its next step.
  std::stop_source closing;
  // The asynchronous commands' runtime. Declared last: destroyed first, after its tasks end.
  std::unique_ptr<TaskPool> tasks;

  AppState(std::filesystem::path data_dir, std::filesystem::path game_dir, std::filesystem::path log_dir,
           HttpClient http, AppConfig config, Settings settings);
};

// True while the game this launcher started has not exited; false when none or the lock is broken.
bool launched_game_running(AppState& state);

// How long the launcher's end waits for the work it asked to stop.
inline constexpr std::chrono::milliseconds END_WORK_LIMIT{3000};

// How long the end waits, once the busy lock is free, for the task that held it to end.
inline constexpr std::chrono::milliseconds HOLDER_END_GRACE{200};

// The end of the launcher's work, once its window has gone. Requests `closing` and waits, at most
// `limit`, for the command that holds the busy lock: an update or play (which stop between
// requests and objects, keep what is whole and verified, leave partial files for the next run to
// resume and save the index), or an update check. Requests still reading from the network (news,
// the realm's status, a log report) are not waited for: nothing of theirs needs finishing.
// True when no task runs any more, so the state may be destroyed; false when one still does and
// the process must end without destroying what it uses.
bool end_work(AppState& state, std::chrono::milliseconds limit = END_WORK_LIMIT);

}  // namespace dunmarra
