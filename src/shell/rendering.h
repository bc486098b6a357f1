#pragma once
// How the engine draws the page: the one place the launcher's window (and the bench's bare window,
// which must draw the same way to be comparable) sets WebKit's rendering settings.

#include <optional>
#include <string_view>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebView WebKitWebView;

namespace dunmarra {

// WebKit's hardware-acceleration policy: `Always` composites the page's layers with OpenGL (on a
// machine without a GPU, Mesa's software rasterizer), `Never` paints the page into one surface on the
// CPU and repaints only the parts that change.
enum class Acceleration { Always, Never };

// The launcher's choice: `Never`. The page is one mostly still picture in which a few loops step at
// most 20 times a second; painting only what changed into one surface on the CPU costs less than
// compositing the page's many window-sized layers with OpenGL at every step, which on a machine
// without a GPU is Mesa's software rasterizer again (measured on this page under Xvfb, the bench's
// bare window: about 100% of one core focused with `Never` against about 150% plus a third of a
// core in the X server with `Always`, and 445 against 729 MiB at the peak). With a GPU, `Always`
// would move the compositing there, but the page's painting stays on the CPU either way, and the
// page needs no 3D transforms, video or WebGL: one setting serves both kinds of machine and keeps the
// picture the same on both.
inline constexpr Acceleration LAUNCHER_ACCELERATION = Acceleration::Never;

void apply_rendering_settings(WebKitSettings* settings, Acceleration acceleration = LAUNCHER_ACCELERATION);

// Paints `window` and `view` in `colour` (CSS text, "#07090f") wherever the page has not painted yet:
// before its first frame the view shows its own background, and the window's shows around it
// while the view is being laid out.
void apply_background(GtkWidget* window, WebKitWebView* view, std::string_view colour);

// "always" or "never" (the bench's switch for comparing the two); nullopt for anything else.
std::optional<Acceleration> parse_acceleration(std::string_view name);

}  // namespace dunmarra
