/*
 * Checks the sidecar model without any JSON. It covers the defaults that aggregate initialization
 * fills in, the fixed kind of each event record, and the accessors on the SidecarEvent union. It
 * also covers the name tables for the closed sets, and how SidecarSchema::isCompatible judges
 * version strings.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "sidecar/SidecarModel.hpp"

namespace quillory {
namespace {

TEST(SidecarModel, BuildersFillTheMembersTheyAreNotGiven) {
  SidecarDocument document{.recordingId = "r", .createdAt = "2025-03-14T09:26:53.589Z"};
  // schemaVersion defaults to the schema's own version, so documents built in code never need to
  // set it.
  EXPECT_EQ(document.schemaVersion, "0.0.0");
  EXPECT_EQ(document.schemaVersion, SidecarSchema::version);
  EXPECT_FALSE(document.redaction.has_value());

  Timebase timebase{"2025-03-14T09:26:53.589Z"};
  // A Timebase built from only its start time gets ms as its unit.
  EXPECT_EQ(timebase.unit, "ms");

  AppSwitchEvent swap{.id = "evt-0001", .t = 5, .to = {"org.example.App", "App", 12}};
  EXPECT_FALSE(swap.from.has_value());
  EXPECT_EQ(swap.to.name, "App");

  ClickEvent click{.id = "evt-0002", .t = 1, .point = {1, 2}};
  // Every optional member of a click starts empty, so this single test covers all three.
  EXPECT_FALSE(click.modifiers || click.element || click.window);
}

TEST(SidecarModel, EveryEventRecordCarriesItsOwnKind) {
  EXPECT_EQ(ClickEvent::type, SidecarEventType::click);
  EXPECT_EQ(KeyPressEvent::type, SidecarEventType::keyPress);
  EXPECT_EQ(ScrollEvent::type, SidecarEventType::scroll);
  EXPECT_EQ(CursorMoveEvent::type, SidecarEventType::cursorMove);
  EXPECT_EQ(AppSwitchEvent::type, SidecarEventType::appSwitch);
  EXPECT_EQ(WindowChangeEvent::type, SidecarEventType::windowChange);
  EXPECT_EQ(KeyframeEvent::type, SidecarEventType::keyframe);
  // static_assert is checked at compile time, so a default constructor added to WindowChangeEvent
  // breaks the build rather than this test.
  static_assert(!std::is_default_constructible_v<WindowChangeEvent>, "a window change needs its window");
}

TEST(SidecarModel, UnionAnswersIdTimeAndKindOfWhatItHolds) {
  SidecarEvent keyframe =
      KeyframeEvent{.id = "evt-0042", .t = 1234.5, .source = KeyframeEvent::Source::manual};
  EXPECT_EQ(keyframe.id(), "evt-0042");
  EXPECT_EQ(keyframe.t(), 1234.5);
  EXPECT_EQ(keyframe.type(), SidecarEventType::keyframe);
  // as<T> gives a pointer to the held record when T matches its kind, and null otherwise.
  ASSERT_NE(keyframe.as<KeyframeEvent>(), nullptr);
  EXPECT_EQ(keyframe.as<ClickEvent>(), nullptr);

  SidecarEvent change =
      WindowChangeEvent("evt-0007", 9, WindowChangeEvent::Change::moved, WindowRef{.windowId = 3});
  EXPECT_EQ(change.type(), SidecarEventType::windowChange);
  EXPECT_EQ(change.id(), "evt-0007");
  EXPECT_EQ(change.t(), 9);
}

TEST(SidecarModel, ClosedSetNamesAreTheFileNames) {
  EXPECT_EQ(name(SidecarEventType::keyPress), "keyPress");
  EXPECT_EQ(name(SidecarEventType::windowChange), "windowChange");
  // The file name of the automatic source is "auto", so fromName refuses "automatic" below.
  EXPECT_EQ(name(KeyframeEvent::Source::automatic), "auto");
  EXPECT_EQ(name(Modifier::function), "function");
  EXPECT_EQ(fromName<ClickEvent::Button>("other"), ClickEvent::Button::other);
  EXPECT_EQ(fromName<ScrollEvent::Phase>("ended"), ScrollEvent::Phase::ended);
  EXPECT_EQ(fromName<WindowChangeEvent::Change>("resized"), WindowChangeEvent::Change::resized);
  EXPECT_EQ(fromName<KeyframeEvent::Source>("auto"), KeyframeEvent::Source::automatic);
  // Names are matched exactly, so "Left" with a capital letter is not a button.
  EXPECT_EQ(fromName<ClickEvent::Button>("Left"), std::nullopt) << "case counts";
  EXPECT_EQ(fromName<SidecarEventType>("automatic"), std::nullopt);
  EXPECT_EQ(fromName<KeyframeEvent::Source>("automatic"), std::nullopt);
}

TEST(SidecarSchema, CompatibilityComparesTheMajorPartAsText) {
  struct Case {
    const char* version;
    bool compatible;
  };
  for (auto [version, compatible] : {
           Case{"0.0.0", true},
           Case{"0.9.12", true},
           Case{"0.4", true},
           Case{"0", true},
           Case{"..0.1", true},
           Case{"0..", true},
           Case{"1.0.0", false},
           Case{"00.1", false},
           Case{"0a.1", false},
           Case{" 0.1", false},
           Case{"", false},
           Case{"...", false},
       }) {
    // Quoting the version makes a leading space or an empty string visible in the failure output.
    EXPECT_EQ(SidecarSchema::isCompatible(version), compatible) << '"' << version << '"';
  }
}

}  // namespace
}  // namespace quillory
