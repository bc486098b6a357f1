#pragma once
// The launcher's package information, fixed at build time.

#include <string_view>

namespace dunmarra {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend constexpr auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;
};

struct AppIdentity {
  std::string_view product_name = "Dunmarra";
  std::string_view version_text = "0.2.26";
  SemanticVersion version{0, 2, 26};
  std::string_view identifier = "com.dunmarra.launcher";
  std::string_view description = "Dunmarra game launcher and updater";
  std::string_view authors = "Dunmarra";
  std::string_view package_name = "dunmarra-launcher";
};

inline constexpr AppIdentity APP_IDENTITY{};

}  // namespace dunmarra
