#pragma once
// The launcher's package information, fixed at build time.

#include <string_view>

#include "core/app_state.h"

namespace dunmarra {

struct AppIdentity {
  std::string_view product_name = "Dunmarra";
  // The running launcher's semantic version; the updater compares offered releases with it.
  std::string_view version = LAUNCHER_VERSION;
  std::string_view identifier = "com.dunmarra.launcher";
  std::string_view description = "Dunmarra game launcher and updater";
  std::string_view authors = "Dunmarra";
  std::string_view package_name = "dunmarra-launcher";
};

inline constexpr AppIdentity APP_IDENTITY{};

}  // namespace dunmarra
