#pragma once
// The core's own synchronous commands: get_info, set_channel, set_language, set_after_start,
// open_url, open_logs and open_game_folder. Each answers its call before it returns.

#include <string>

#include "core/app_state.h"
#include "core/command_call.h"
#include "platform/opener.h"

namespace dunmarra {

void get_info(AppState& state, Reply& reply);
void set_channel(AppState& state, const std::string& channel, Reply& reply);
void set_language(AppState& state, const std::string& value, Reply& reply);
void set_after_start(AppState& state, const std::string& value, Reply& reply);
void open_url(const Opener& opener, const std::string& url, Reply& reply);
// Creates the folder (with parents) and opens it.
void open_folder(const Opener& opener, const std::filesystem::path& folder, Reply& reply);

}  // namespace dunmarra
