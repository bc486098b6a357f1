#pragma once
// AppContext: everything the launcher fixes at build time and hands to the shell at start-up:
// identity, the window "main", the page's policy and permissions, the updater's settings, the
// page's files, the default window icon and the bridge scripts injected before the page's own.

#include <optional>
#include <string>
#include <vector>

#include "app/app_identity.h"
#include "app/frontend_assets.h"
#include "app/main_window_config.h"
#include "app/page_permissions.h"
#include "app/updater_config.h"
#include "app/window_icon.h"

namespace dunmarra {

// The page's policy for this build's website.
extern const std::string PAGE_CSP;

// Stack of the thread that builds the context.
inline constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

struct PageScript {
  enum class World { Page, Bridge };
  World world = World::Page;
  std::string source;
};

struct AppContext {
  AppIdentity identity;
  MainWindowConfig window;
  std::string csp;
  PagePermissions permissions;
  UpdaterConfig updater;
  FrontendAssets assets;
  std::optional<RgbaIcon> default_window_icon;
  std::vector<PageScript> page_scripts;  // injected at document start, in this order
};

// The system's icon size metric. This platform has none, so it is 0 and the icon rule's 32 applies.
inline constexpr int SYSTEM_ICON_METRIC = 0;

// Builds the context around the page files `launcher_main` prepared. Touches no launcher state.
// A default window icon that cannot be loaded is logged as a warning and left out.
AppContext build_app_context(FrontendAssets assets);

}  // namespace dunmarra
