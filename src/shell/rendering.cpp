#include "shell/rendering.h"

#include <webkit2/webkit2.h>

namespace dunmarra {

void apply_rendering_settings(WebKitSettings* settings, Acceleration acceleration) {
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration == Acceleration::Always
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

std::optional<Acceleration> parse_acceleration(std::string_view name) {
  if (name == "always") return Acceleration::Always;
  if (name == "never") return Acceleration::Never;
  return std::nullopt;
}

}  // namespace dunmarra
