#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Clock.hpp"
#include "platform/MainQueue.hpp"
#include "platform/SerialQueue.hpp"

namespace quillory::fakes {

// A clock that moves only when the test says so. Monotonic time starts at zero; wall time
// at a fixed instant (2025-03-14T09:26:53.589Z) so texts made from it are stable.
class VirtualClock final : public Clock {
 public:
  MonoTime monotonicNow() const override { return MonoTime(now_.load()); }
  WallTime wallNow() const override;
  void advance(std::chrono::nanoseconds d) { now_ += d.count(); }
  void set(MonoTime t) { now_ = t.count(); }

 private:
  std::atomic<std::int64_t> now_{0};
};

// The main queue of the unit tests. Work runs only in drain() or advance(), on the test's
// thread; timers fire in due order as advance() moves the virtual clock past them.
class ManualMainQueue final : public MainQueue {
 public:
  explicit ManualMainQueue(std::shared_ptr<VirtualClock> clock);
  void async(std::function<void()> fn) override;
  TimerId asyncAfter(std::chrono::nanoseconds delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  bool isMainThread() const override { return std::this_thread::get_id() == mainThread_; }
  void run() override;
  void quit() override { quit_ = true; }

  // Runs everything due now, including work queued by that work. Returns how many ran.
  int drain();
  // Moves the clock forward by d, running each timer at its own due time, then drains.
  void advance(std::chrono::nanoseconds d);
  // Pending timers (not immediate work).
  std::size_t pendingTimers() const;
  VirtualClock& clock() { return *clock_; }

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::thread::id mainThread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;  // guards the maps and nextId_
  TimerId nextId_ = 1;
  std::uint64_t seq_ = 0;
  // (due, sequence) orders timers; immediate work is due "now" with its sequence.
  std::map<std::pair<std::int64_t, std::uint64_t>, std::pair<TimerId, std::function<void()>>> queue_;
  bool quit_ = false;
};

// A serial queue whose work runs when the test calls runAll() (or at once, when immediate).
// Lets a test hold an accessibility lookup "in flight" deterministically. A bounded stop
// cannot wait for the test: work still held makes it give up at once, and runAll() then
// plays the worker that finishes the queue by itself.
class ManualSerialQueue final : public SerialQueue {
 public:
  explicit ManualSerialQueue(std::string label, bool immediate = false)
      : label_(std::move(label)), immediate_(immediate) {}
  const std::string& label() const override { return label_; }
  void async(std::function<void()> fn) override;
  void sync(std::function<void()> fn) override;
  bool isCurrent() const override { return running_; }
  bool stop(std::optional<std::chrono::nanoseconds> bound) override;
  int runAll();
  std::size_t pending() const;

 private:
  std::string label_;
  bool immediate_;
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> items_;
  bool running_ = false;
  bool stopped_ = false;  // later work is dropped
};

}  // namespace quillory::fakes
