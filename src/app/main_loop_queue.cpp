/*
 * Hands closures from any thread to a GLib main context. post appends under a mutex and, if no
 * drain is pending, attaches an idle source that runs the queued batch in order. The source owns a
 * heap shared_ptr to the state, deleted by release, so the state outlives the queue while a drain
 * is pending.
 */
#include "app/main_loop_queue.h"

#include <glib.h>

namespace dunmarra {

struct MainLoopQueue::State {
  GMainContext* context = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool drain_scheduled = false;
  bool closed = false;
};

namespace {

gboolean drain(gpointer data) {
  auto& state = **static_cast<std::shared_ptr<MainLoopQueue::State>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(state.mutex);
    batch.swap(state.work);
    // Cleared before the batch runs, so work posted meanwhile schedules a new drain.
    state.drain_scheduled = false;
  }
  for (auto& work : batch) {
    {
      std::lock_guard lock(state.mutex);
      // Checked before each item, so a close() called by an earlier item stops the rest.
      if (state.closed) return G_SOURCE_REMOVE;
    }
    work();
  }
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<std::shared_ptr<MainLoopQueue::State>*>(data); }

}  // namespace

MainLoopQueue::MainLoopQueue(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = context != nullptr ? g_main_context_ref(context) : nullptr;
}

MainLoopQueue::~MainLoopQueue() {
  close();
  if (state_->context != nullptr) g_main_context_unref(state_->context);
}

bool MainLoopQueue::post(std::function<void()> work) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  state_->work.push_back(std::move(work));
  if (!state_->drain_scheduled) {
    state_->drain_scheduled = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, new std::shared_ptr<State>(state_), release);
    g_source_attach(source, state_->context);
    g_source_unref(source);
  }
  return true;
}

void MainLoopQueue::close() {
  // Declared before the lock, so the dropped closures are destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  dropped.swap(state_->work);
}

}  // namespace dunmarra
