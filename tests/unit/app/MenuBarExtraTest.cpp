/*
 * Tests the status-item presenter made by `MenuBarExtra::make` over a fake status item. The
 * presenter mirrors the controller's state as an icon plus the menu built by the menu content, and
 * routes the item's presses back to the controller. Redraws are scheduled on the main queue, so
 * expectations after a state change follow a drain. The fixture reuses the `ControllerRig`'s
 * controller, engines and file viewer.
 */
#include <gtest/gtest.h>

#include "app/MenuBarExtra.hpp"
#include "fakes/FakeStatusItem.hpp"
#include "unit/recorder/ControllerRig.hpp"

namespace quillory {
namespace {

using testing::ControllerRig;

struct MenuBarExtraTest : ::testing::Test, ControllerRig {
  std::shared_ptr<fakes::FakeStatusItem> item = std::make_shared<fakes::FakeStatusItem>();
  // The presenter shares the rig's main queue, so its redraws run only when the tests drain that
  // queue.
  std::shared_ptr<MenuBarExtra> extra = MenuBarExtra::make({controller, item, core.mainQueue, {}});

  // What the panel shows: the icon and the primary entry, enabled or not.
  std::string shown() const {
    // `at(0)` throws if no menu was ever set on the item, so a missing first draw fails loudly
    // instead of reading an empty menu.
    return item->iconName + " | " + item->items.at(0).label +
           (item->items.at(0).enabled ? "" : " (disabled)");
  }
};

TEST_F(MenuBarExtraTest, TheIconAndTheMenuFollowTheStateThroughARecordingFromTheMenu) {
  EXPECT_EQ(shown(), "quillory-record-circle | Start Recording");
  EXPECT_EQ(item->accessibleName, "Quillory");
  EXPECT_EQ(item->items[0].shortcut, 'r');
  EXPECT_EQ(item->items.back(),
            (StatusItem::MenuItem{StatusItem::MenuItem::Kind::button, "Quit Quillory", 'q', true}));

  // `press` finds an item by its label and reports whether it acted. A disabled item returns
  // false, as in the stopping state.
  ASSERT_TRUE(item->press("Start Recording"));
  core.mainQueue->drain();
  EXPECT_EQ(shown(), "quillory-circle-dotted | Starting\u2026 (disabled)");
  ASSERT_EQ(engines.made.size(), 1u);
  // The menu start records the main display alone: exactly one source is passed to the engine.
  EXPECT_EQ(engines.last().starts, std::vector{CaptureSource::mainDisplay()});

  engines.last().finishStart();
  core.mainQueue->drain();
  EXPECT_EQ(shown(), "quillory-stop-circle-fill | Stop Recording");

  ASSERT_TRUE(item->press("Stop Recording"));
  core.mainQueue->drain();
  EXPECT_EQ(shown(), "quillory-circle-dotted | Stopping\u2026 (disabled)");
  EXPECT_FALSE(item->press("Stopping\u2026"));

  finishStop(output(61999, 42));
  EXPECT_EQ(shown(), "quillory-record-circle | Start Recording");
  // After a successful stop the menu has nine entries: no error section, but a last-recording
  // section with its own divider.
  EXPECT_EQ(item->labels(), (std::vector<std::string>{
                                "Start Recording", "---", "Show Last Recording (61s, 42 events)", "---",
                                "Quillory 1.4.0", "---", "Open Quillory", "Reload UI", "Quit Quillory"}));
  // The last-recording button reveals the file through the rig's file viewer.
  ASSERT_TRUE(item->press("Show Last Recording (61s, 42 events)"));
  EXPECT_EQ(fileViewer->reveals.size(), 1u);
}

TEST_F(MenuBarExtraTest, EveryChangeIsRedrawnOnceOnTheNextTurnAndPressesActOnTheMenuShown) {
  const int before = item->menusSet;
  controller->setLastError("The disk is full.");
  controller->setLastError("No display available to record.");
  // Two changes before a drain produce a single redraw, and it shows only the latest error.
  EXPECT_EQ(item->menusSet, before) << "the values are stored after the announcement";
  core.mainQueue->drain();
  EXPECT_EQ(item->menusSet, before + 1);
  EXPECT_EQ(item->labels().at(2), "Last recording failed: No display available to record.");

  // A recording started elsewhere (the editor) shows in the panel too.
  record();
  EXPECT_EQ(shown(), "quillory-stop-circle-fill | Stop Recording");
  extra.reset();
  // Once the presenter is destroyed, a press on the surviving item must not reach the controller,
  // so no stop is requested.
  item->pressed(0);  // the item outlived its owner: nothing happens
  EXPECT_EQ(engines.last().stops, 0);
}

}  // namespace
}  // namespace quillory
