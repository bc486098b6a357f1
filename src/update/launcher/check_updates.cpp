/*
 * Answers whether a game or launcher update is published, without installing anything.
 * check_updates takes the busy lock and reads the installed version from the index. It then starts
 * the manifest peek and the launcher updater check as two DeadlineCheck threads, tests whether the
 * game runs meanwhile, and waits for each until one shared deadline. Their results, timeouts or
 * failures fill an UpdateCheck, which check_updates_body serializes as the command's reply.
 */
#include "update/launcher/check_updates.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/game_running.h"
#include "core/settings.h"
#include "platform/log.h"
#include "support/text.h"
#include "update/launcher/check_updates_peek.h"
#include "update/sync/index.h"
#include "update/launcher/launcher_update.h"

namespace dunmarra {
namespace {

using Clock = std::chrono::steady_clock;

// One check on a thread of its own, waited for until a deadline. A check that misses it is told to
// stop (which cancels its request at once) and its result, if any, is dropped.
template <typename Result>
class DeadlineCheck {
 public:
  explicit DeadlineCheck(std::function<Result(std::stop_token)> work)
      : thread_([this, work = std::move(work)](std::stop_token stop) {
          Result result = work(stop);
          std::lock_guard lock(mutex_);
          result_ = std::move(result);
          done_.notify_all();
        }) {}

  // The result, or nullopt when `deadline` passed first.
  std::optional<Result> wait_until(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Past the deadline only a stop is requested; destroying the DeadlineCheck still joins the
    // thread and waits for work to return, and a late result is dropped.
    if (!done_.wait_until(lock, deadline, [&] { return result_.has_value(); })) {
      thread_.request_stop();
      return std::nullopt;
    }
    // Moves the result out and leaves result_ engaged with a moved-from value, so call this once.
    return std::move(result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Result> result_;
  std::jthread thread_;  // last: joined before the members above go away
};

using GameResult = std::expected<std::string, Error>;
using LauncherResult = std::expected<std::optional<std::string>, std::string>;

std::string option_debug(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", debug_quote(*text)) : "None";
}

// nullopt becomes JSON null, so the key is always present.
nlohmann::ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// ordered_json keeps insertion order, which gives the key order of UpdateCheck.
std::string serialize_update_check(const UpdateCheck& check) {
  nlohmann::ordered_json reply;
  reply["channel"] = check.channel;
  reply["installedVersion"] = optional_json(check.installed_version);
  reply["gameVersion"] = optional_json(check.game_version);
  reply["gameUpdate"] = check.game_update;
  reply["gameError"] = optional_json(check.game_error);
  reply["launcherUpdate"] = optional_json(check.launcher_update);
  reply["gameRunning"] = check.game_running;
  return compact_json(reply);
}

std::expected<std::optional<std::string>, std::string> launcher_update_version(AppState& state, std::string_view channel,
                                                                               const UpdaterSettings& seams,
                                                                               std::stop_token stop) {
  // A failure to build the updater and a failure of its check both surface as the updater's text.
  auto updater = launcher_updater(state, channel, seams);
  if (!updater) return std::unexpected(std::move(updater.error()));
  auto release = updater->check(stop);
  if (!release) return std::unexpected(std::move(release.error()));
  // An empty release means no newer launcher: success with nullopt, not an error.
  if (!*release) return std::nullopt;
  return std::move((*release)->version);
}

std::optional<UpdateCheck> check_updates(AppHandle&, AppState& state, const CheckUpdatesOptions& options) {
  // try_acquire does not wait: a running operation makes this return nullopt before any request.
  auto busy = state.busy.try_acquire();
  if (!busy) return std::nullopt;

  UpdateCheck check;
  check.channel = current_channel(state);
  const Index index = read_index(index_path(state.data_dir));
  check.installed_version = installed_version(index);

  // Both deadlines count from here; the game-running test meanwhile runs on this thread.
  const Clock::time_point deadline = Clock::now() + options.update_check_timeout;
  // The channel is copied in. Exceptions become errors, since one escaping a thread's function
  // would call std::terminate.
  DeadlineCheck<GameResult> game([&state, &options, channel = check.channel](std::stop_token stop) -> GameResult {
    try {
      return peek_manifest_version(state.http, state.config, channel, options.manifest, stop);
    } catch (const std::exception& failure) {
      return std::unexpected(Error(Error::Other{fmt::format("update check failed: {}", failure.what())}));
    }
  });
  DeadlineCheck<LauncherResult> launcher([&state, &options, channel = check.channel](std::stop_token stop) -> LauncherResult {
    try {
      return launcher_update_version(state, channel, options.launcher, stop);
    } catch (const std::exception& failure) {
      return std::unexpected(std::string(failure.what()));
    }
  });
  check.game_running = is_game_running(state);

  // A timeout is reported to the page as the Offline error's message.
  if (auto result = game.wait_until(deadline); !result) {
    log::warn(log::target::COMMANDS, fmt::format("update check {}: timed out", check.channel));
    check.game_error = error_message(Error::Offline{});
  } else if (!*result) {
    log::warn(log::target::COMMANDS, fmt::format("update check {}: {}", check.channel, error_debug(result->error())));
    check.game_error = error_message(result->error());
  } else {
    check.game_version = std::move(**result);
  }

  if (auto result = launcher.wait_until(deadline); !result) {
    log::warn(log::target::COMMANDS, "launcher update check timed out");
  } else if (!*result) {
    log::warn(log::target::COMMANDS, fmt::format("launcher update check failed: {}", result->error()));
  } else {
    check.launcher_update = std::move(**result);
  }

  // Example: installed "1.4" and published "1.4", but index.channel "beta" while the current
  // channel is "live", gives an update; a missing published version never does.
  const bool same_installation = check.installed_version == check.game_version && index.channel == check.channel;
  check.game_update = check.game_version.has_value() && !same_installation;

  if (check.game_update || check.launcher_update) {
    log::info(log::target::COMMANDS,
              fmt::format("update check {}: game {} -> {}, launcher update {}, game running {}", check.channel,
                          option_debug(check.installed_version), option_debug(check.game_version),
                          option_debug(check.launcher_update), check.game_running));
  }
  busy->release();
  return check;
}

CommandBody check_updates_body(CheckUpdatesOptions options) {
  return [options = std::move(options)](AppHandle& app, AppState& state, CommandCall& call) {
    const auto check = check_updates(app, state, options);
    call.reply.resolve_json(check ? serialize_update_check(*check) : "null");
  };
}

}  // namespace dunmarra
