#include "platform/linux/GLibMainQueue.hpp"

#include <glib.h>

namespace quillory::lnx {

struct GLibMainQueue::Pending {
  GLibMainQueue* queue;
  TimerId id;
  std::function<void()> fn;
};

GLibMainQueue::GLibMainQueue()
    : mainThread_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {}

GLibMainQueue::~GLibMainQueue() { g_main_loop_unref(loop_); }

int GLibMainQueue::dispatch(void* data) {
  auto* p = static_cast<Pending*>(data);
  if (p->id) p->queue->timers_.with([&](Timers& timers) { timers.sources.erase(p->id); });
  p->fn();
  return G_SOURCE_REMOVE;
}

void GLibMainQueue::async(std::function<void()> fn) {
  auto* p = new Pending{this, 0, std::move(fn)};
  auto release = [](void* d) { delete static_cast<Pending*>(d); };
  // Always an idle source, never g_main_context_invoke: invoke calls the function at once
  // when the caller owns the context or can acquire it, which puts main-thread work inside
  // its caller, or on a worker thread whenever the loop is not running at that moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &GLibMainQueue::dispatch, p, release);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

MainQueue::TimerId GLibMainQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> fn) {
  return timers_.with([&](Timers& timers) {
    TimerId id = timers.nextId++;
    auto* p = new Pending{this, id, std::move(fn)};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    GSource* source = g_timeout_source_new(static_cast<guint>(ms < 0 ? 0 : ms));
    g_source_set_callback(source, &GLibMainQueue::dispatch, p,
                          [](void* d) { delete static_cast<Pending*>(d); });
    timers.sources[id] = g_source_attach(source, nullptr);
    g_source_unref(source);
    return id;
  });
}

void GLibMainQueue::cancel(TimerId id) {
  timers_.with([&](Timers& timers) {
    auto it = timers.sources.find(id);
    if (it == timers.sources.end()) return;
    if (GSource* s = g_main_context_find_source_by_id(nullptr, it->second)) g_source_destroy(s);
    timers.sources.erase(it);
  });
}

bool GLibMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

void GLibMainQueue::run() { g_main_loop_run(loop_); }

void GLibMainQueue::quit() { g_main_loop_quit(loop_); }

}  // namespace quillory::lnx
