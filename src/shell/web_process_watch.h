#pragma once
// The page's web process can stop without ending: stopped by a signal, or stuck in the engine. Nothing
// then ends it, and the window stays on its last frame for good, answering nothing. The view only
// reports the process as not answering; this watch waits a while more and then calls its owner, who
// ends the process so that the recovery from an ended web process takes over. Main thread only.

#include <chrono>
#include <functional>

typedef struct _WebKitWebView WebKitWebView;

namespace dunmarra {

// How long the view may report the page's web process as not answering before it is ended. WebKit
// reports it once a key press or click has gone 3 s without an answer (pointer moves do not count;
// without input, from its own check about two minutes later). A page start-up on a loaded machine
// can keep the process busy for seconds, and ending a process that was only slow would start that
// work again, so the wait is generous.
inline constexpr std::chrono::seconds WEB_PROCESS_PATIENCE{10};

class UnansweringWebProcessWatch {
 public:
  // From now on, calls `stuck` once the view has reported its web process as not answering for
  // `patience` without a word from it since; again for a later stop of this or another process.
  UnansweringWebProcessWatch(WebKitWebView* view, std::chrono::milliseconds patience, std::function<void()> stuck);
  ~UnansweringWebProcessWatch();
  UnansweringWebProcessWatch(const UnansweringWebProcessWatch&) = delete;
  UnansweringWebProcessWatch& operator=(const UnansweringWebProcessWatch&) = delete;

  std::chrono::milliseconds patience() const { return patience_; }

  // The view said the process answers again, or no longer: the wait starts or ends.
  void responsiveness_changed();
  // The wait is over.
  void patience_ran_out();

 private:
  void stop_waiting();

  WebKitWebView* view_;  // held: the watch outlives the window's own reference
  std::chrono::milliseconds patience_;
  std::function<void()> stuck_;
  unsigned long handler_ = 0;
  unsigned timer_ = 0;
};

}  // namespace dunmarra
