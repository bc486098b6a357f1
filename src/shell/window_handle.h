#pragma once
// The window "main" as the core sees it. Every call may come from any thread: the work is posted
// to the main loop, and a window that has gone by then is left alone.

#include <atomic>
#include <memory>

#include "app/main_loop_queue.h"
#include "core/app_handle.h"

typedef struct _GtkWidget GtkWidget;

namespace dunmarra {

class GtkWindowHandle final : public WindowHandle {
 public:
  GtkWindowHandle(std::shared_ptr<MainLoopQueue> queue, std::shared_ptr<std::atomic<GtkWidget*>> window)
      : queue_(std::move(queue)), window_(std::move(window)) {}

  void minimize() override;
  void unminimize() override;
  void focus() override;
  void hide() override;
  std::optional<MonitorSize> monitor_size() override;

 private:
  std::shared_ptr<MainLoopQueue> queue_;
  std::shared_ptr<std::atomic<GtkWidget*>> window_;  // null once destroyed; read on the main thread
};

}  // namespace dunmarra
