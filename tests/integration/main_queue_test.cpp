// The GLib main queue keeps the order the logic relies on: work queued from the main thread
// runs after its caller and after the work queued before it, never inside the call.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/linux/GLibMainQueue.hpp"

namespace quillory::lnx {
namespace {

TEST(GLibMainQueueTest, AsyncFromTheMainThreadRunsLaterAndInOrder) {
  GLibMainQueue queue;
  std::vector<int> order;
  queue.async([&] {
    order.push_back(1);
    queue.async([&] { order.push_back(4); });
    order.push_back(2);
  });
  queue.async([&] {
    order.push_back(3);
    // Work from another thread while the loop runs comes after what is queued already.
    std::thread other([&] { queue.async([&] { queue.quit(); }); });
    other.join();
  });
  queue.run();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(GLibMainQueueTest, WorkFromAWorkerWhileTheLoopIsIdleStillRunsOnTheMainThread) {
  GLibMainQueue queue;
  bool ranOnMain = false;
  std::thread worker([&] {
    queue.async([&] {
      ranOnMain = queue.isMainThread();
      queue.quit();
    });
  });
  worker.join();  // the loop is not running while the worker queues
  queue.run();
  EXPECT_TRUE(ranOnMain);
}

}  // namespace
}  // namespace quillory::lnx
