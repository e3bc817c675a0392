#include <pthread.h>

#include <future>

#include "platform/Clock.hpp"
#include "platform/MainQueue.hpp"
#include "platform/SerialQueue.hpp"

namespace quillory {

MonoTime SystemClock::monotonicNow() const {
  return std::chrono::duration_cast<MonoTime>(std::chrono::steady_clock::now().time_since_epoch());
}

WallTime SystemClock::wallNow() const { return std::chrono::system_clock::now(); }

RepeatingTimer::RepeatingTimer(MainQueue& queue, std::chrono::nanoseconds interval,
                               std::function<void()> tick)
    : queue_(queue), interval_(interval), tick_(std::move(tick)) {
  arm();
}

RepeatingTimer::~RepeatingTimer() { invalidate(); }

void RepeatingTimer::invalidate() {
  if (pending_) queue_.cancel(pending_);
  pending_ = 0;
  tick_ = nullptr;
}

void RepeatingTimer::arm() {
  // Re-armed before the tick runs, so a tick that invalidates the timer wins.
  pending_ = queue_.asyncAfter(interval_, [this] {
    pending_ = 0;
    if (!tick_) return;
    arm();
    auto tick = tick_;
    tick();
  });
}

ThreadSerialQueue::ThreadSerialQueue(std::string label) : label_(std::move(label)) {
  thread_ = std::thread(&ThreadSerialQueue::loop, state_);
  // pthread names hold 15 characters: keep the label's most specific end.
  std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
  pthread_setname_np(thread_.native_handle(), name.c_str());
}

ThreadSerialQueue::~ThreadSerialQueue() {
  if (thread_.joinable()) stop(std::nullopt);
}

bool ThreadSerialQueue::enqueue(std::function<void()>& fn) {
  const bool queued = state_->work.with([&](Work& w) {
    if (w.ended) return false;
    w.items.push_back(std::move(fn));
    return true;
  });
  if (queued) state_->wake.notify_one();
  return queued;
}

void ThreadSerialQueue::async(std::function<void()> fn) {
  // Work dropped after the stop is destroyed here, on the caller's thread.
  enqueue(fn);
}

void ThreadSerialQueue::sync(std::function<void()> fn) {
  std::promise<void> done;
  auto future = done.get_future();
  std::function<void()> item = [&] {
    fn();
    done.set_value();
  };
  if (enqueue(item)) future.wait();
}

bool ThreadSerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

bool ThreadSerialQueue::stop(std::optional<std::chrono::nanoseconds> bound) {
  if (!thread_.joinable()) return true;
  state_->work.with([](Work& w) { w.stopping = true; });
  state_->wake.notify_all();
  if (isCurrent()) {
    thread_.detach();  // nothing can be waited for on the queue itself: it ends after this item
    return false;
  }
  if (bound) {
    const auto deadline = std::chrono::steady_clock::now() + *bound;
    const bool ended =
        state_->work.lock().waitUntil(state_->finished, deadline, [](const Work& w) { return w.ended; });
    if (!ended) {
      thread_.detach();  // the worker holds its state and ends after its queue
      return false;
    }
  }
  thread_.join();
  return true;
}

void ThreadSerialQueue::loop(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> item;
    {
      auto work = state->work.lock();
      work.wait(state->wake, [](const Work& w) { return w.stopping || !w.items.empty(); });
      if (work->items.empty()) {  // stopping, and everything queued has run
        work->ended = true;
        state->finished.notify_all();
        return;
      }
      item = std::move(work->items.front());
      work->items.pop_front();
    }
    item();
  }
}

SerialQueueFactory ThreadSerialQueue::factory() {
  return [](const std::string& label) { return std::make_shared<ThreadSerialQueue>(label); };
}

}  // namespace quillory
