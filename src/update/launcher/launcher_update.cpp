/*
 * Turns the launcher's self-update into a command. launcher_updater builds an Updater for the
 * current channel. check_launcher_update takes the busy lock, checks for a newer release, and
 * downloads and installs it unless the game is running, emitting progress events as chunks arrive.
 * Every reply path releases the lock first, either directly or through answer_failure.
 */
#include "update/launcher/launcher_update.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/game_running.h"
#include "core/settings.h"
#include "platform/log.h"

namespace dunmarra {

std::string launcher_release_endpoint(std::string_view download_base, std::string_view channel) {
  return fmt::format("{}/launcher/{}/{}.json", download_base, channel, UPDATER_TARGET);
}

std::expected<Updater, std::string> launcher_updater(AppState& state, std::string_view channel, UpdaterSettings seams) {
  // The channel's endpoint, the configured release key and the data folder overwrite those fields
  // of `seams`. Other fields, such as timeouts or exec, pass through unchanged.
  seams.endpoint = launcher_release_endpoint(state.config.download_base, channel);
  seams.public_key = state.config.updater_public_key;
  seams.download_parent = state.data_dir;
  // Loopback http is only ever switched on here, never off: an Allowed value from the caller stays
  // when the configuration does not set it.
  if (state.config.loopback_http) seams.loopback_http = LoopbackHttp::Allowed;
  return Updater::create(state.http, std::move(seams));
}

std::string launcher_update_payload(std::string_view version, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  nlohmann::ordered_json payload;
  payload["version"] = version;
  payload["downloaded"] = downloaded;
  // An unknown total becomes JSON null. ordered_json keeps version, downloaded and total in
  // insertion order.
  payload["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  return compact_json(payload);
}

void check_launcher_update(AppHandle& app, AppState& state, Reply& reply, const UpdaterSettings& seams) {
  // A second command while one holds the lock is rejected at once instead of waiting.
  auto busy = state.busy.try_acquire();
  if (!busy) {
    reply.reject(error_to_ipc(Error::Busy{}));
    return;
  }
  // Releases the lock before rejecting, so a retry from the page is not refused as Busy.
  const auto answer_failure = [&](std::string text) {
    busy->release();
    reply.reject(std::move(text));
  };

  const std::string channel = current_channel(state);
  auto updater = launcher_updater(state, channel, seams);
  if (!updater) return answer_failure(std::move(updater.error()));

  auto release = updater->check();
  if (!release) {
    log::warn(log::target::COMMANDS, fmt::format("launcher update check failed: {}", release.error()));
    // The updater's text is logged and also placed inside CHECK_FAILED_TEXT for the page.
    return answer_failure(fmt::format(fmt::runtime(CHECK_FAILED_TEXT), release.error()));
  }
  // A successful check holding no release means nothing newer; this is answered as JSON null.
  if (!*release) {
    busy->release();
    reply.resolve_json("null");
    return;
  }
  // `offered` refers into `release`, which lives until the function returns, so the progress
  // callback can keep using its version.
  const Release& offered = **release;
  log::info(log::target::COMMANDS, fmt::format("launcher update {} found; installing", offered.version));

  // The running game holds files the new launcher may want to touch; the page asks again later.
  if (is_game_running(state)) {
    busy->release();
    // While the game runs, the version is only reported and nothing is downloaded.
    reply.resolve(offered.version);
    return;
  }

  std::uint64_t downloaded = 0;
  const DownloadCallbacks callbacks{
      .on_chunk =
          [&](std::size_t chunk_length, std::optional<std::uint64_t> total) {
            // A running sum across chunks, so each event carries the total so far: chunks of 1000
            // and 500 bytes emit 1000, then 1500.
            downloaded += chunk_length;
            try {
              app.emit(LAUNCHER_UPDATE_EVENT, launcher_update_payload(offered.version, downloaded, total));
            } catch (...) {
              // A page that cannot hear the progress does not stop the update.
            }
          },
      .on_downloaded = [] { log::info(log::target::COMMANDS, "launcher update downloaded"); },
  };
  auto installed = updater->download_and_install(offered, callbacks);
  // A failed download, verification or install frees the lock and rejects with the updater's text
  // inside UPDATE_FAILED_TEXT.
  if (!installed) return answer_failure(fmt::format(fmt::runtime(UPDATE_FAILED_TEXT), installed.error()));
  // Only an injected exec returns after a successful install; the real one has replaced this
  // process, which answers nothing, so neither does this stand-in.
}

CommandBody check_launcher_update_body(UpdaterSettings seams) {
  // The settings move into the returned body once, and each call passes them by reference, so
  // every call starts from the same seams.
  return [seams = std::move(seams)](AppHandle& app, AppState& state, CommandCall& call) {
    check_launcher_update(app, state, call.reply, seams);
  };
}

}  // namespace dunmarra
