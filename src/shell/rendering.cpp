/*
 * Applies the rendering choices to WebKit and GTK: the hardware-acceleration policy, a background
 * colour for the view and the window, and parsing of the bench's switch between the two policies.
 */
#include "shell/rendering.h"

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace dunmarra {

void apply_rendering_settings(WebKitSettings* settings, Acceleration acceleration) {
  // Any value other than Always maps to the Never policy.
  webkit_settings_set_hardware_acceleration_policy(settings, acceleration == Acceleration::Always
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void apply_background(GtkWidget* window, WebKitWebView* view, std::string_view colour) {
  const std::string text(colour);
  GdkRGBA rgba{};
  // Only a colour that GDK accepts reaches the CSS text below.
  if (!gdk_rgba_parse(&rgba, text.c_str())) return;  // the theme's colours, as before
  webkit_web_view_set_background_color(view, &rgba);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = "window { background-color: " + text + "; }";
  // A length of -1 reads the rule up to its NUL; load errors are not collected.
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference, so dropping ours keeps the provider in use.
  g_object_unref(css);
}

std::optional<Acceleration> parse_acceleration(std::string_view name) {
  // The match is case-sensitive: "Always" gives nullopt.
  if (name == "always") return Acceleration::Always;
  if (name == "never") return Acceleration::Never;
  return std::nullopt;
}

}  // namespace dunmarra
