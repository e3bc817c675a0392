/*
 * Tests the platform's queues and the Guarded wrapper. FakePlatformCore supplies a main queue that
 * runs only when a test calls advance or drain, together with a virtual clock that advance moves
 * forward. RepeatingTimer ticks on that queue. ThreadSerialQueue runs its work on its own thread.
 * Guarded is checked for mutual exclusion under real threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "fakes/Fakes.hpp"
#include "platform/Guarded.hpp"

using namespace quillory;
using namespace std::chrono_literals;

TEST(ManualMainQueue, TimersFireInDueOrderOnTheVirtualClock) {
  fakes::FakePlatformCore core;
  auto& q = *core.mainQueue;
  std::vector<std::string> seen;
  // Each timer records the virtual time at which it fired, in whole milliseconds.
  q.asyncAfter(500ms, [&] { seen.push_back("b@" + std::to_string(core.clock->monotonicNow() / 1ms)); });
  q.asyncAfter(250ms, [&] {
    seen.push_back("a@" + std::to_string(core.clock->monotonicNow() / 1ms));
    // This timer is added while an advance is running: 250 + 100 = 350 falls inside the same
    // advance, so it fires before "b" at 500.
    q.asyncAfter(100ms, [&] { seen.push_back("c@" + std::to_string(core.clock->monotonicNow() / 1ms)); });
  });
  auto cancelled = q.asyncAfter(300ms, [&] { seen.push_back("cancelled"); });
  // The token returned by asyncAfter cancels that one timer before its turn at 300ms.
  q.cancel(cancelled);
  // 249ms stops just short of the first timer, which is due at 250.
  q.advance(249ms);
  EXPECT_TRUE(seen.empty());
  q.advance(1s);
  EXPECT_EQ(seen, (std::vector<std::string>{"a@250", "c@350", "b@500"}));
  // The clock ends at 249 + 1000 = 1249ms, not at the last timer's 500ms, so advance moves the
  // clock by the full span it is given.
  EXPECT_EQ(core.clock->monotonicNow(), 1249ms);
}

TEST(RepeatingTimer, TicksUntilInvalidatedFromItsOwnTick) {
  fakes::FakePlatformCore core;
  int ticks = 0;
  std::unique_ptr<RepeatingTimer> timer;
  timer = std::make_unique<RepeatingTimer>(*core.mainQueue, 1s, [&] {
    // Without the invalidate, ten seconds at one second each would give ten ticks; invalidating
    // from inside the third tick must end it at three.
    if (++ticks == 3) timer->invalidate();
  });
  core.mainQueue->advance(10s);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(core.mainQueue->pendingTimers(), 0u);
}

TEST(ThreadSerialQueue, RunsInOrderOffTheCallerAndFinishesQueuedWorkOnDestruction) {
  std::vector<int> order;
  std::atomic<bool> offCaller{true};
  auto caller = std::this_thread::get_id();
  {
    ThreadSerialQueue q("dev.brevant.quillory.test");
    for (int i = 0; i < 100; ++i)
      q.async([&, i] {
        if (std::this_thread::get_id() == caller) offCaller = false;
        order.push_back(i);
      });
    // sync waits for the block to run on the queue, so current is set by the time it returns.
    bool current = false;
    q.sync([&] { current = q.isCurrent(); });
    EXPECT_TRUE(current);
    EXPECT_FALSE(q.isCurrent());
    // The sleep keeps this last job queued or still running as the scope closes, so destruction
    // must wait for it to finish.
    q.async([&] {
      std::this_thread::sleep_for(20ms);
      order.push_back(100);
    });
  }
  // order is written only on the queue's thread and is read only after the queue is destroyed.
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(offCaller);
}

TEST(Guarded, SerialisesAccessFromManyThreads) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) counter.with([](int& v) { ++v; });
    });
  for (auto& t : threads) t.join();
  // 8 threads times 10000 increments gives 80000 only if no increment is lost.
  EXPECT_EQ(counter.with([](int v) { return v; }), 80000);
}
