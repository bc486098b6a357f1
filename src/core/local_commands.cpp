#include "core/local_commands.h"

#include <optional>

#include <fmt/format.h>

#include "core/error.h"
#include "core/info_payload.h"
#include "platform/files.h"
#include "platform/log.h"
#include "support/text.h"
#include "support/web_url.h"

namespace dunmarra {
namespace {

// The three set_ commands differ only in the field, the check, the refusal text and the log line.
struct SettingChange {
  std::string Settings::*field;
  bool (*accepted)(std::string_view);
  const char* refusal;         // "{}" = the text the page sent
  const char* saved_log_line;  // "{}" = the stored value; nullptr = no line
};

void change_setting(AppState& state, const SettingChange& change, const std::string& value, Reply& reply) {
  if (!change.accepted(value)) {
    reply.reject(fmt::format(fmt::runtime(change.refusal), value));
    return;
  }
  // The reply goes out after the lock is released: what hears it may read the settings at once.
  std::optional<std::string> failure;
  {
    auto settings = state.settings.lock();
    if (settings.broken()) {
      failure = "Settings are unavailable";
    } else {
      (*settings).*change.field = value;
      // Saved while the lock is held, so two changes never write launcher.json at once.
      auto path = settings_path(state.data_dir);
      if (auto saved = save_settings(*settings, path); !saved) {
        // The value stays changed in memory: later readers see it although the file does not.
        failure = error_to_ipc(io_error_with_context(saved.error(), path));
      } else if (change.saved_log_line != nullptr) {
        log::info(log::target::COMMANDS, fmt::format(fmt::runtime(change.saved_log_line), value));
      }
    }
  }
  if (failure) {
    reply.reject(std::move(*failure));
    return;
  }
  reply.resolve_json(serialize_info_payload(info_payload(state)));
}

}  // namespace

void get_info(AppState& state, Reply& reply) { reply.resolve_json(serialize_info_payload(info_payload(state))); }

void set_channel(AppState& state, const std::string& channel, Reply& reply) {
  if (is_known_channel(channel) && channel == "test" && !test_channel_unlocked(state.data_dir)) {
    // Refused without failing: the page sees the unchanged channel in the reply.
    log::warn(log::target::COMMANDS,
              fmt::format("test channel refused: {} is not there, the channel stays {}",
                          path_display(state.data_dir / "test-channel.key"), current_channel(state)));
    get_info(state, reply);
    return;
  }
  change_setting(state, {&Settings::channel, is_known_channel, "Unknown channel {}", "channel set to {}"}, channel,
                 reply);
}

void set_language(AppState& state, const std::string& value, Reply& reply) {
  change_setting(state, {&Settings::language, is_known_language, "Unknown language {}", "ui language set to {}"}, value,
                 reply);
}

void set_after_start(AppState& state, const std::string& value, Reply& reply) {
  change_setting(state, {&Settings::after_start, is_known_after_start, "Unknown option {}", nullptr}, value, reply);
}

void open_url(const Opener& opener, const std::string& url, Reply& reply) {
  if (!is_web_url(url)) {
    reply.reject("Not a web link");
    return;
  }
  if (auto opened = opener(url); !opened) {
    reply.reject("Could not open the link: " + opened.error());
    return;
  }
  reply.resolve_json("null");
}

void open_folder(const Opener& opener, const std::filesystem::path& folder, Reply& reply) {
  if (auto created = create_folders(folder); !created) {
    reply.reject(error_to_ipc(io_error_with_context(created.error(), folder)));
    return;
  }
  if (auto opened = opener(folder_uri(folder)); !opened) {
    reply.reject(fmt::format("Could not open {}: {}", path_display(folder), opened.error()));
    return;
  }
  reply.resolve_json("null");
}

}  // namespace dunmarra
