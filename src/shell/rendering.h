#pragma once
// How the engine draws the page: the one place the launcher's window (and the bench's bare window,
// which must draw the same way to be comparable) sets WebKit's rendering settings.

#include <optional>
#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace dunmarra {

// WebKit's hardware-acceleration policy: `Always` composites the page's layers with OpenGL (on a
// machine without a GPU, Mesa's software rasterizer), `Never` paints the page into one surface on the
// CPU and repaints only the parts that change.
enum class Acceleration { Always, Never };

// The launcher's choice; see rendering.cpp for why.
inline constexpr Acceleration LAUNCHER_ACCELERATION = Acceleration::Never;

void apply_rendering_settings(WebKitSettings* settings, Acceleration acceleration = LAUNCHER_ACCELERATION);

// "always" or "never" (the bench's switch for comparing the two); nullopt for anything else.
std::optional<Acceleration> parse_acceleration(std::string_view name);

}  // namespace dunmarra
