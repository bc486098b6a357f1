/*
 * Turns the view's notifications about whether its web process is answering into a single GLib
 * timer. When the view reports the process as not answering, a timeout of `patience` starts; a
 * report that it answers again removes the timer. If the timeout fires while the view still
 * reports no answer, the owner's callback runs. A nonzero timer_ marks that a wait is in progress.
 */
#include "shell/web_process_watch.h"

#include <webkit2/webkit2.h>

namespace dunmarra {
namespace {

void on_responsive_notify(GObject*, GParamSpec*, gpointer data) {
  static_cast<UnansweringWebProcessWatch*>(data)->responsiveness_changed();
}

gboolean on_patience_ran_out(gpointer data) {
  static_cast<UnansweringWebProcessWatch*>(data)->patience_ran_out();
  return G_SOURCE_REMOVE;
}

}  // namespace

UnansweringWebProcessWatch::UnansweringWebProcessWatch(WebKitWebView* view, std::chrono::milliseconds patience,
                                                       std::function<void()> stuck)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))), patience_(patience), stuck_(std::move(stuck)) {
  handler_ = g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_notify), this);
}

// The timer is removed before the view is released, so on_patience_ran_out can never run against a
// destroyed watch.
UnansweringWebProcessWatch::~UnansweringWebProcessWatch() {
  stop_waiting();
  g_signal_handler_disconnect(view_, handler_);
  g_object_unref(view_);
}

void UnansweringWebProcessWatch::responsiveness_changed() {
  if (webkit_web_view_get_is_web_process_responsive(view_)) {
    stop_waiting();
  } else if (timer_ == 0) {
    timer_ = g_timeout_add(static_cast<guint>(patience_.count()), on_patience_ran_out, this);
  }
}

void UnansweringWebProcessWatch::patience_ran_out() {
  timer_ = 0;  // the source ends with this call
  // An answer that came without a notification (the view's process was replaced) ends the wait too.
  if (webkit_web_view_get_is_web_process_responsive(view_)) return;
  stuck_();
}

void UnansweringWebProcessWatch::stop_waiting() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

}  // namespace dunmarra
