// Esc as the overlays learn of it: raw key presses read by the same reader as the clicks.
#include <gtest/gtest.h>

#include "platform/linux/GLibMainQueue.hpp"
#include "platform/linux/x11/X11InputMonitor.hpp"
#include "support/ProcessTree.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;

// A click after the keys marks the end of what they caused: the reader hands keys and
// clicks to the main queue in the order the server sent them.
TEST(EscapeKeys, EveryEscPressReachesEachMonitorUntilItIsRemovedAndOtherKeysDoNot) {
  auto queue = std::make_shared<lnx::GLibMainQueue>();
  auto input = std::make_shared<lnx::X11InputMonitor>(queue);
  int first = 0, second = 0, clicks = 0;
  auto a = input->addEscapeMonitor([&] { ++first; });
  auto b = input->addEscapeMonitor([&] { ++second; });
  auto marker =
      input->addGlobalMonitor(InputMonitor::mouseDownMask, [&](const InputMonitor::Event&) { ++clicks; });
  ASSERT_TRUE(a && b && marker);

  ASSERT_EQ(shell("xdotool key Escape key a key Escape mousemove 5 5 click 1"), 0);
  ASSERT_TRUE(runMainLoopUntil(
      *queue, [&] { return clicks == 1; }, 30s));
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 2);

  input->removeMonitor(*b);
  ASSERT_EQ(shell("xdotool key Escape click 1"), 0);
  ASSERT_TRUE(runMainLoopUntil(
      *queue, [&] { return clicks == 2; }, 30s));
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 2);
}

}  // namespace
}  // namespace quillory::testing
