#include "shell/window_handle.h"

#include <future>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace dunmarra {
namespace {

std::optional<MonitorSize> monitor_size_of(GtkWidget* widget) {
  if (widget == nullptr) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = window != nullptr ? gdk_display_get_monitor_at_window(display, window)
                                          : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return MonitorSize{static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
}

}  // namespace

void GtkWindowHandle::minimize() {
  queue_->post([window = window_] {
    if (GtkWidget* widget = window->load()) gtk_window_iconify(GTK_WINDOW(widget));
  });
}

void GtkWindowHandle::unminimize() {
  queue_->post([window = window_] {
    if (GtkWidget* widget = window->load()) gtk_window_deiconify(GTK_WINDOW(widget));
  });
}

void GtkWindowHandle::focus() {
  queue_->post([window = window_] {
    GtkWidget* widget = window->load();
    if (widget == nullptr) return;
    // A request stamped "now" by the server: window managers that prevent focus stealing honour a
    // fresh timestamp, and a second start is the user asking for this window.
    guint32 timestamp = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) timestamp = gdk_x11_get_server_time(gdk_window);
#endif
    gtk_window_present_with_time(GTK_WINDOW(widget), timestamp);
  });
}

void GtkWindowHandle::hide() {
  queue_->post([window = window_] {
    if (GtkWidget* widget = window->load()) gtk_widget_hide(widget);
  });
}

std::optional<MonitorSize> GtkWindowHandle::monitor_size() {
  if (g_main_context_is_owner(g_main_context_default())) return monitor_size_of(window_->load());
  // From another thread: ask the main loop and wait. A queue that closes drops the work, which
  // breaks the promise: no answer.
  auto answer = std::make_shared<std::promise<std::optional<MonitorSize>>>();
  auto future = answer->get_future();
  if (!queue_->post([answer, window = window_] { answer->set_value(monitor_size_of(window->load())); })) {
    return std::nullopt;
  }
  answer.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace dunmarra
