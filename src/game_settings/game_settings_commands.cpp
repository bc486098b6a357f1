#include "game_settings/game_settings_commands.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/arguments.h"
#include "core/error.h"
#include "game_settings/game_settings_info.h"
#include "game_settings/game_settings_ini.h"
#include "game_settings/option_ini.h"
#include "platform/log.h"
#include "support/text.h"
#include "update/sync/finish_option_ini.h"

namespace dunmarra {
namespace {

// The lines the settings come from: Option.ini when its file information can be read, else the
// shipped Option.ini.default, else none. Fails only when Option.ini is there but cannot be read (a
// folder or a FIFO in its place, a read error, over INI_FILE_LIMIT, UTF-16 text), so that a save
// never replaces it with a file built from nothing.
std::expected<IniLines, Error> settings_lines(const std::filesystem::path& game_dir) {
  const std::filesystem::path option_ini = game_dir / OPTION_INI_NAME;
  struct stat info {};
  if (::stat(option_ini.c_str(), &info) != 0) return read_ini_lines(game_dir / OPTION_INI_DEFAULT_NAME);
  auto lines = read_ini_file(option_ini);
  if (!lines) return std::unexpected(io_error_with_context(std::move(lines.error()), option_ini));
  return std::move(*lines);
}

}  // namespace

std::filesystem::path option_ini_path(const AppState& state) { return state.game_dir / OPTION_INI_NAME; }

void get_game_settings(AppHandle& app, AppState& state, Reply& reply) {
  const Resolution native = default_resolution(app);
  // Reading reports no file problem: what cannot be read shows the defaults.
  const IniLines lines = settings_lines(state.game_dir).value_or(IniLines{});
  const GameSettings settings = game_settings_from_ini(lines, native);
  reply.resolve_json(game_settings_info_json(game_settings_info(settings, native)));
}

void save_game_settings(AppState& state, const GameSettings& settings, Reply& reply) {
  auto lines = settings_lines(state.game_dir);
  if (!lines) {
    reply.reject(error_to_ipc(std::move(lines.error())));
    return;
  }
  apply_game_settings(*lines, settings);
  const std::filesystem::path option_ini = option_ini_path(state);
  if (auto written = write_ini_lines(*lines, option_ini); !written) {
    reply.reject(error_to_ipc(std::move(written.error())));
    return;
  }
  log::info(log::target::GAME_SETTINGS, fmt::format("game settings saved to {}", path_display(option_ini)));
  reply.resolve_json("null");
}

CommandBody get_game_settings_body() {
  return [](AppHandle& app, AppState& state, CommandCall& call) { get_game_settings(app, state, call.reply); };
}

CommandBody save_game_settings_body() {
  return [](AppHandle&, AppState& state, CommandCall& call) {
    const auto refuse = [&call](std::string_view complaint) {
      call.reply.reject(invalid_args_text(SAVE_GAME_SETTINGS_ARGUMENT, call.name, complaint));
    };
    auto text = argument_text(call.args_json, SAVE_GAME_SETTINGS_ARGUMENT);
    if (!text) return refuse(text.error());
    if (!*text) return refuse(fmt::format("missing field `{}`", SAVE_GAME_SETTINGS_ARGUMENT));
    auto settings = json::read_document<GameSettings>(**text, read_game_settings);
    if (!settings) return refuse(settings.error().message);
    save_game_settings(state, *settings, call.reply);
  };
}

}  // namespace dunmarra
