#pragma once
#include <memory>
#include <thread>
#include <unordered_map>

#include "platform/Guarded.hpp"
#include "platform/MainQueue.hpp"

typedef struct _GMainLoop GMainLoop;

namespace quillory::lnx {

// The main queue on the default GLib main context, the one GTK runs. The thread that
// creates it is the main thread.
class GLibMainQueue final : public MainQueue {
 public:
  GLibMainQueue();
  ~GLibMainQueue() override;
  void async(std::function<void()> fn) override;
  TimerId asyncAfter(std::chrono::nanoseconds delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;
  bool isMainThread() const override;
  void run() override;
  void quit() override;

 private:
  struct Pending;
  static int dispatch(void* data);
  std::thread::id mainThread_;
  GMainLoop* loop_;
  struct Timers {
    TimerId nextId = 1;
    std::unordered_map<TimerId, unsigned> sources;  // our id -> GLib source id
  };
  Guarded<Timers> timers_;
};

}  // namespace quillory::lnx
