/*
 * Tests the lock handle returned by Guarded::lock, which waits on a condition variable while
 * releasing the guarded value's lock. It also tests ObserverRegistry: observers are called in the
 * order they were added, and the registry stays consistent when observers add or remove entries
 * during a round or from other threads. The threads here are real ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Guarded.hpp"
#include "platform/ObserverRegistry.hpp"

using namespace quillory;
using namespace std::chrono_literals;

TEST(GuardedWait, ReleasesTheLockUntilTheValueIsReady) {
  Guarded<int> value(0);
  std::condition_variable changed;
  int seen = -1;
  std::thread waiter([&] {
    // The handle holds the lock for as long as it lives, apart from the time spent waiting.
    auto locked = value.lock();
    // The predicate is given the guarded value and is checked under the lock after each wake-up.
    locked.wait(changed, [](int v) { return v >= 3; });
    seen = *locked;
    *locked = 100;  // the lock is held again once the wait returns
  });
  // Each step needs the lock the waiter sleeps on: a wait that kept it would hang here.
  for (int i = 0; i < 3; ++i) {
    value.with([](int& v) { ++v; });
    // The notify comes after with() has returned and released the lock, so the waiter can take the
    // lock at once.
    changed.notify_all();
  }
  waiter.join();
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(value.with([](int v) { return v; }), 100);
}

TEST(GuardedWait, WaitUntilGivesUpAtTheDeadlineAndKeepsTheLock) {
  Guarded<int> value(0);
  std::condition_variable changed;
  auto locked = value.lock();
  // With nobody notifying, this wait can end only at its 10ms deadline, and it returns false.
  EXPECT_FALSE(
      locked.waitUntil(changed, std::chrono::steady_clock::now() + 10ms, [](int v) { return v > 0; }));
  *locked = 1;
  // The predicate is already true, so this returns true without waiting for a notify that never
  // comes.
  EXPECT_TRUE(locked.waitUntil(changed, std::chrono::steady_clock::now() + 10s, [](int v) { return v > 0; }));
}

TEST(ObserverRegistry, CallsInOrderAndNeverCallsWhatWasRemovedBeforeItsTurn) {
  ObserverRegistry<std::function<void()>> registry;
  std::vector<std::string> calls;
  ObserverRegistry<std::function<void()>>::Token second = 0, third = 0, added = 0;
  auto first = registry.add([&] {
    calls.push_back("first");
    registry.remove(second);  // removed before its turn in this very round
    // The added guard makes sure only the first round adds an observer.
    if (!added) added = registry.add([&] { calls.push_back("added"); });
  });
  second = registry.add([&] { calls.push_back("second"); });
  third = registry.add([&] {
    calls.push_back("third");
    registry.remove(third);  // removing itself while called
  });
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);

  // In the first round, "second" is removed before its turn and is skipped, and "third" removes
  // itself while it runs.
  registry.forEach([](const auto& call) { call(); });
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));  // "added" waits for the next round

  calls.clear();
  registry.forEach([](const auto& call) { call(); });
  // In the second round, "added" now runs after "first", and "second" stays gone.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
  // The two left are "first" and "added".
  EXPECT_EQ(registry.size(), 2u);
  registry.remove(first);
  registry.remove(12345);  // unknown: ignored
  EXPECT_EQ(registry.size(), 1u);
}

TEST(ObserverRegistry, AddsAndRemovesFromManyThreadsWhileCalling) {
  ObserverRegistry<int> registry;
  std::atomic<bool> done{false};
  std::atomic<long> called{0};
  std::thread caller([&] {
    while (!done) registry.forEach([&](int) { ++called; });
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Each thread adds and at once removes its own entry, 2000 times, while the caller thread
      // keeps running rounds. The test passes by not crashing or hanging and by ending with
      // nothing registered.
      for (int i = 0; i < 2000; ++i) registry.remove(registry.add(i));
    });
  for (auto& t : threads) t.join();
  done = true;
  caller.join();
  EXPECT_EQ(registry.size(), 0u);
}
