#include "fakes/ManualQueues.hpp"

namespace quillory::fakes {

WallTime VirtualClock::wallNow() const {
  // 2025-03-14T09:26:53.589Z plus the virtual time that has passed.
  WallTime origin{std::chrono::milliseconds(1741944413589)};
  return origin + std::chrono::duration_cast<WallTime::duration>(monotonicNow());
}

ManualMainQueue::ManualMainQueue(std::shared_ptr<VirtualClock> clock) : clock_(std::move(clock)) {}

void ManualMainQueue::async(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_[{clock_->monotonicNow().count(), seq_++}] = {0, std::move(fn)};
}

MainQueue::TimerId ManualMainQueue::asyncAfter(std::chrono::nanoseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  TimerId id = nextId_++;
  auto due = clock_->monotonicNow().count() + std::max<std::int64_t>(0, delay.count());
  queue_[{due, seq_++}] = {id, std::move(fn)};
  return id;
}

void ManualMainQueue::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it)
    if (it->second.first == id) {
      queue_.erase(it);
      return;
    }
}

int ManualMainQueue::drain() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      auto it = queue_.begin();
      if (it == queue_.end() || it->first.first > clock_->monotonicNow().count()) break;
      fn = std::move(it->second.second);
      queue_.erase(it);
    }
    fn();
    ++ran;
  }
  return ran;
}

void ManualMainQueue::advance(std::chrono::nanoseconds d) {
  const std::int64_t end = clock_->monotonicNow().count() + d.count();
  for (;;) {
    drain();
    std::int64_t next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.begin()->first.first > end) break;
      next = queue_.begin()->first.first;
    }
    if (next > clock_->monotonicNow().count()) clock_->set(MonoTime(next));
  }
  clock_->set(MonoTime(end));
  drain();
}

std::size_t ManualMainQueue::pendingTimers() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (auto& [k, v] : queue_)
    if (v.first) ++n;
  return n;
}

void ManualMainQueue::run() {
  // Runs due work, jumping the virtual clock to the next timer, until quit() or nothing is left.
  quit_ = false;
  while (!quit_) {
    drain();
    if (quit_) break;
    std::int64_t next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      next = queue_.begin()->first.first;
    }
    clock_->set(MonoTime(std::max(next, clock_->monotonicNow().count())));
  }
}

void ManualSerialQueue::async(std::function<void()> fn) {
  if (stopped_) return;
  if (immediate_) {
    running_ = true;
    fn();
    running_ = false;
    return;
  }
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(fn));
}

void ManualSerialQueue::sync(std::function<void()> fn) {
  if (stopped_) return;
  // The test thread plays the worker: run what is queued, then fn.
  runAll();
  running_ = true;
  fn();
  running_ = false;
}

int ManualSerialQueue::runAll() {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) break;
      fn = std::move(items_.front());
      items_.erase(items_.begin());
    }
    running_ = true;
    fn();
    running_ = false;
    ++ran;
  }
  return ran;
}

bool ManualSerialQueue::stop(std::optional<std::chrono::nanoseconds> bound) {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // The test thread plays the worker: a join runs what is held now; a bounded stop gives
  // held work up at once (no time passes for it), and it runs when the test calls runAll().
  if (!bound) runAll();
  return pending() == 0;
}

std::size_t ManualSerialQueue::pending() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace quillory::fakes
