#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/Guarded.hpp"

namespace quillory {

// A serial queue: work runs one item at a time, in submission order, off the caller's
// thread. Labels are reverse-DNS ("dev.brevant.quillory.capture.writer").
class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual const std::string& label() const = 0;
  // Thread-safe. Queues fn and returns at once.
  virtual void async(std::function<void()> fn) = 0;
  // Thread-safe. Queues fn and waits until it has run. Never call it from the queue itself.
  virtual void sync(std::function<void()> fn) = 0;
  // Thread-safe. Whether the caller runs on this queue.
  virtual bool isCurrent() const = 0;
  // The queue's owner, in its shutdown; once, never on the queue itself. Runs what is
  // queued, then ends the worker and joins it. With a bound it waits at most that long and
  // returns false when it gave up: the worker then finishes the queue by itself and ends,
  // holding nothing but its queue. From then on async() drops its work and sync() returns
  // without running it, so a late caller never reaches the owner it served.
  virtual bool stop(std::optional<std::chrono::nanoseconds> bound) = 0;
};

using SerialQueueFactory = std::function<std::shared_ptr<SerialQueue>(const std::string& label)>;

// One worker thread with a FIFO, named after the label (the kernel keeps 15 characters,
// so the name is the label's tail). The destructor stops it without a bound unless its
// owner did (a destructor that runs on the queue itself leaves the worker to end by itself).
class ThreadSerialQueue final : public SerialQueue {
 public:
  explicit ThreadSerialQueue(std::string label);
  ~ThreadSerialQueue() override;
  const std::string& label() const override { return label_; }
  void async(std::function<void()> fn) override;
  void sync(std::function<void()> fn) override;
  bool isCurrent() const override;
  bool stop(std::optional<std::chrono::nanoseconds> bound) override;

  static SerialQueueFactory factory();

 private:
  // Shared with the worker, so that a worker given up on keeps what it still runs.
  struct Work {
    std::deque<std::function<void()>> items;
    bool stopping = false;
    bool ended = false;  // the worker ran everything after the stop and returned
  };
  struct State {
    Guarded<Work> work;
    std::condition_variable wake;      // work or the stop, for the worker
    std::condition_variable finished;  // the worker's end, for stop()
  };
  static void loop(std::shared_ptr<State> state);
  // False when the worker has ended, and fn was not queued.
  bool enqueue(std::function<void()>& fn);
  std::string label_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace quillory
