#include "shell/window_handle.h"

#include <future>

#include <gtk/gtk.h>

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
    if (GtkWidget* widget = window->load()) gtk_window_present_with_time(GTK_WINDOW(widget), GDK_CURRENT_TIME);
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
