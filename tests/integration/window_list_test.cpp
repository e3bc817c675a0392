// Windows opening and closing are told by the window list's change signal, on the main
// thread: the X11 backend under the virtual session's window manager, with windows of
// other processes.
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/GLibMainQueue.hpp"
#include "platform/linux/x11/X11WindowList.hpp"
#include "support/ProcessTree.hpp"
#include "support/TestWindows.hpp"

namespace quillory {
namespace {

using namespace std::chrono_literals;

TEST(WindowListChanges, AWindowOpeningOrClosingIsToldOnTheMainThreadUntilTheObserverLeaves) {
  auto queue = std::make_shared<lnx::GLibMainQueue>();
  auto windows = lnx::makeX11WindowList(queue);
  ASSERT_TRUE(windows);
  int told = 0;
  bool onMainThread = true;
  const auto mainThread = std::this_thread::get_id();
  auto token = windows->addChangeObserver([&] {
    ++told;
    onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
  });
  ASSERT_TRUE(token) << "the X11 backend watches its list";

  auto opened = testing::spawnPainter({.rgb = 0x00FF00, .title = "Opened", .wmClass = "QuilloryOpened"});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(testing::runMainLoopUntil(
      *queue, [&] { return told > 0; }, 10s))
      << "a window opened";
  testing::runMainLoopUntil(
      *queue, [] { return false; }, 500ms);  // the burst of its opening ends
  const int beforeClosing = told;
  opened->kill();
  EXPECT_TRUE(testing::runMainLoopUntil(
      *queue, [&] { return told > beforeClosing; }, 10s))
      << "a window closed";
  EXPECT_TRUE(onMainThread);

  windows->removeChangeObserver(*token);
  const int beforeLeaving = told;
  auto another = testing::spawnPainter({.rgb = 0x0000FF, .title = "Another", .wmClass = "QuilloryAnother"});
  ASSERT_TRUE(another);
  testing::runMainLoopUntil(
      *queue, [] { return false; }, 1s);
  EXPECT_EQ(told, beforeLeaving) << "an observer that left hears nothing";
}

}  // namespace
}  // namespace quillory
