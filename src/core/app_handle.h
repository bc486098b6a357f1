#pragma once
// What commands need of the shell, as interfaces, so every command runs in a unit test without a
// window: emitting events to the page and reaching the window "main". The GTK shell implements
// them; tests use recording fakes. Every method may be called from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dunmarra {

struct MonitorSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  // Takes the window off the screen (not to the task bar) while the process still ends its work.
  virtual void hide() = 0;
  // The physical size of the monitor that holds the window, when it can be found.
  virtual std::optional<MonitorSize> monitor_size() = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends event `name` with the JSON text `payload_json` to every web view. Events from one thread
  // arrive in the order they were emitted, and before replies sent after them.
  virtual void emit(std::string_view name, std::string payload_json) = 0;
};

class AppHandle : public EventSink {
 public:
  AppHandle();
  ~AppHandle() override;
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // The window labelled "main", or null once it is gone.
  virtual std::shared_ptr<WindowHandle> main_window() = 0;
  // Ends the event loop and the process with `code` after the shell's clean-up.
  virtual void exit(int code) = 0;
  // The end of a "close" after start, which hid the window: ends like exit(code), unless the
  // window is on the screen again because the player brought it back (a later start shows it);
  // the launcher then stays.
  virtual void exit_if_hidden(int code) = 0;

  // A copy for a thread that nobody joins and that may outlive this handle (the game's exit
  // watcher lives as long as the game): it forwards every call here while this handle lives and
  // does nothing once it is retired (no event, no window, no exit).
  std::shared_ptr<AppHandle> lasting_copy();

 protected:
  // Cuts the lasting copies off; a call already passing through one ends first. An implementation
  // calls this first in its destructor, while everything those calls reach still exists.
  void retire_lasting_copies();

 private:
  struct Target;
  class LastingCopy;
  std::shared_ptr<Target> target_;
};

}  // namespace dunmarra
