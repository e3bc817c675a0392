#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ChangeSignal.hpp"

namespace quillory {
namespace {

// Observers that change the list while being told: one dropped by an earlier observer is
// not told (it may be gone), one added meanwhile is told from the next send on.
TEST(ChangeSignal, ObserversDroppedOrAddedDuringASendAreNotToldInIt) {
  ChangeSignal signal;
  std::vector<std::string> told;
  std::optional<ChangeSignal::Subscription> second, late;
  auto first = signal.subscribe([&] {
    told.push_back("first");
    second.reset();
    if (!late) late = signal.subscribe([&] { told.push_back("late"); });
  });
  second = signal.subscribe([&] { told.push_back("second"); });

  signal.send();
  EXPECT_EQ(told, (std::vector<std::string>{"first"}));
  signal.send();
  EXPECT_EQ(told, (std::vector<std::string>{"first", "first", "late"}));
  late.reset();
  first.reset();
  signal.send();
  EXPECT_EQ(told.size(), 3u);
}

}  // namespace
}  // namespace quillory
