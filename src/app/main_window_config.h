#pragma once
// The one window, "main": what the launcher sets; everything else keeps the shell's default
// (decorated, resizable, visible and focused when created, no maximum size).

#include <string_view>

namespace dunmarra {

enum class WindowTheme { FollowSystem, Dark, Light };

struct MainWindowConfig {
  std::string_view label = "main";
  std::string_view title = "Dunmarra";
  std::string_view url = "index.html";
  int width = 1000;
  int height = 640;
  int min_width = 880;
  int min_height = 580;
  bool center = true;
  WindowTheme theme = WindowTheme::Dark;
  bool hidden_title = true;  // a title-bar style of other systems; the frame here shows the title
  // The page's own background, the night scene's colour (--bg in styles.css): the window and the
  // view show it until the page first paints, so a start opens on the scene's colour, not grey.
  std::string_view background = "#07090f";
};

}  // namespace dunmarra
