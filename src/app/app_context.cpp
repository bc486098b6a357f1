/*
 * Assembles the AppContext from fixed build values, adds the default window icon when it loads,
 * and appends the two bridge scripts in order.
 */
#include "app/app_context.h"

#include <fmt/format.h>

#include "app/page_bridge.h"
#include "app/page_policy.h"
#include "build_settings.h"
#include "platform/log.h"

namespace dunmarra {

// Computed once, during static initialization, from the build's website base.
const std::string PAGE_CSP = page_csp(build::WEBSITE_BASE);

AppContext build_app_context(FrontendAssets assets) {
  AppContext context{
      .identity = APP_IDENTITY,
      .window = MainWindowConfig{},
      .csp = PAGE_CSP,
      .permissions = PagePermissions{},
      .updater = built_in_updater_config(),
      .assets = assets,
      .default_window_icon = std::nullopt,
      .page_scripts = {},
  };

  // A failed load is only logged; the context is still returned, without an icon.
  auto icon = load_window_icon(embedded_icon_group(), SYSTEM_ICON_METRIC, SYSTEM_ICON_METRIC);
  if (icon) {
    context.default_window_icon = std::move(*icon);
  } else {
    log::warn(log::target::LAUNCHER,
              fmt::format("failed to load the default window icon from the application icon resource: {}", icon.error()));
  }

  // The Bridge script goes in first and the Page script second, because they are injected in
  // vector order; both are built from the same permissions.
  context.page_scripts.push_back({PageScript::World::Bridge, bridge_relay_script(context.permissions)});
  context.page_scripts.push_back({PageScript::World::Page, bridge_page_script(context.permissions)});
  return context;
}

}  // namespace dunmarra
