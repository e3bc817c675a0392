#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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
};

using SerialQueueFactory = std::function<std::shared_ptr<SerialQueue>(const std::string& label)>;

// One worker thread with a FIFO, named after the label (the kernel keeps 15 characters,
// so the name is the label's tail). The destructor finishes the queued work, then joins.
class ThreadSerialQueue final : public SerialQueue {
 public:
  explicit ThreadSerialQueue(std::string label);
  ~ThreadSerialQueue() override;
  const std::string& label() const override { return label_; }
  void async(std::function<void()> fn) override;
  void sync(std::function<void()> fn) override;
  bool isCurrent() const override;

  static SerialQueueFactory factory();

 private:
  // Shared with the worker, so the last reference may die on the queue itself.
  struct Work {
    std::deque<std::function<void()>> items;
    bool stopping = false;
  };
  struct State {
    Guarded<Work> work;
    std::condition_variable wake;  // an item was queued, or the queue stops
  };
  static void loop(std::shared_ptr<State> state);
  std::string label_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace quillory
