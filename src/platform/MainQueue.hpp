#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace quillory {

// The main thread's queue: the controller, published values, views, overlays and the
// bridge live there; other threads only hop to it. Real: the GLib main loop that GTK runs.
// Tests: a manual queue on a virtual clock, so "0.25 s later" runs when the test advances
// time, not after a sleep.
class MainQueue {
 public:
  using TimerId = std::uint64_t;  // 0 is never a valid id
  virtual ~MainQueue() = default;

  // Thread-safe. Runs fn on the main thread after the work already queued.
  virtual void async(std::function<void()> fn) = 0;
  // Thread-safe. Runs fn once on the main thread after delay; the id cancels it.
  virtual TimerId asyncAfter(std::chrono::nanoseconds delay, std::function<void()> fn) = 0;
  // Thread-safe. Cancels a pending asyncAfter; a timer that already ran is ignored.
  virtual void cancel(TimerId id) = 0;
  // Thread-safe. Whether the caller runs on the main thread.
  virtual bool isMainThread() const = 0;

  // Main thread. Runs the loop until quit() (used by the command-line entry points).
  virtual void run() = 0;
  // Thread-safe. Makes run() return.
  virtual void quit() = 0;
};

// A repeating timer on the main queue that holds its owner weakly through the callback
// it is given; stops by itself when destroyed. Main thread only.
class RepeatingTimer {
 public:
  RepeatingTimer(MainQueue& queue, std::chrono::nanoseconds interval, std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  void invalidate();

 private:
  void arm();
  MainQueue& queue_;
  std::chrono::nanoseconds interval_;
  std::function<void()> tick_;
  MainQueue::TimerId pending_ = 0;
};

}  // namespace quillory
