/*
 * Tests the menu builder in two ways. The static `entries` function turns a recorder state, an
 * optional last error, an optional last recording and a version string into an ordered list of
 * entries. A `MenuBarContent` object bound to a controller maps each action either to that
 * controller or to one of its three hooks. Static results are compared through their flattened
 * text. The `MenuActionTest` fixture drives a real controller from the `ControllerRig`, with fake
 * engines, a countdown and a file viewer, so a press takes effect only once the rig's queue is
 * drained or its finish calls are made.
 */
#include <gtest/gtest.h>

#include "app/MenuBarContent.hpp"
#include "unit/recorder/ControllerRig.hpp"

namespace quillory {
namespace {

using testing::ControllerRig;
using K = MenuEntry::Kind;
using A = MenuEntry::Action;

// Flattens entries to their visible text and writes every divider as "---", so a whole menu can be
// compared as one vector without its shortcuts, enabled flags or actions.
std::vector<std::string> shape(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (auto& e : entries) out.push_back(e.kind == K::divider ? "---" : e.text);
  return out;
}

TEST(MenuBarContentTest, ThePrimaryEntryFollowsTheState) {
  struct Case {
    RecorderState state;
    const char* title;
    bool enabled;
  } cases[] = {
      {RecorderState::idle, "Start Recording", true},
      {RecorderState::preparing, "Starting\u2026", false},
      {RecorderState::recording, "Stop Recording", true},
      {RecorderState::stopping, "Stopping\u2026", false},
  };
  // With no error and no last recording, each state yields seven entries: the primary button, a
  // divider, the version line, a divider, and the three fixed actions. Only the busy states
  // (preparing, stopping) are disabled.
  for (auto& c : cases) {
    auto entries = MenuBarContent::entries(c.state, std::nullopt, std::nullopt, "0.0.0");
    // Entry 0 is compared whole because it carries the 'r' shortcut and the primary action in
    // every state, whatever its title.
    EXPECT_EQ(entries[0], (MenuEntry{K::button, c.title, 'r', c.enabled, A::primary})) << c.title;
    EXPECT_EQ(shape(entries), (std::vector<std::string>{c.title, "---", "Quillory 0.0.0", "---",
                                                        "Open Quillory", "Reload UI", "Quit Quillory"}));
  }
}

TEST(MenuBarContentTest, ErrorSectionComesBeforeTheLastRecordingSection) {
  // 61999 ms and 42 events must read "61s, 42 events", so the seconds are truncated rather than
  // rounded.
  auto both = MenuBarContent::entries(RecorderState::idle, "No display available to record.",
                                      ControllerRig::output(61999, 42), "1.4.0");
  EXPECT_EQ(shape(both),
            (std::vector<std::string>{"Start Recording", "---",
                                      "Last recording failed: No display available to record.", "---",
                                      "Show Last Recording (61s, 42 events)", "---", "Quillory 1.4.0", "---",
                                      "Open Quillory", "Reload UI", "Quit Quillory"}));
  // The error line is of text kind, not a button, so it carries no action that a press could
  // trigger.
  EXPECT_EQ(both[2].kind, K::text);
  EXPECT_EQ(both[4], (MenuEntry{K::button, "Show Last Recording (61s, 42 events)", std::nullopt, true,
                                A::revealLastRecording}));
  EXPECT_EQ(both.back(), (MenuEntry{K::button, "Quit Quillory", 'q', true, A::quit}));

  // With an error but no recording, the recording entry and its divider are dropped: 11 entries
  // minus 2 leaves 9.
  auto errorOnly = MenuBarContent::entries(RecorderState::idle, "x", std::nullopt, "1");
  EXPECT_EQ(shape(errorOnly)[2], "Last recording failed: x");
  EXPECT_EQ(errorOnly.size(), 9u);
}

TEST(MenuBarContentTest, SecondsAreTruncated) {
  struct Case {
    double ms;
    std::int64_t events;
    const char* text;
  } cases[] = {
      {999, 0, "Show Last Recording (0s, 0 events)"},
      {1999, 1, "Show Last Recording (1s, 1 event)"},
      {61999, 42, "Show Last Recording (61s, 42 events)"},
      {3600000, 12345, "Show Last Recording (3600s, 12345 events)"},
  };
  // Seconds are the whole milliseconds divided by 1000, so 999 gives 0 and 1999 gives 1. The word
  // "event" is singular only for a count of exactly 1; a count of 0 takes the plural.
  for (auto& c : cases)
    EXPECT_EQ(MenuBarContent::lastRecordingTitle(ControllerRig::output(c.ms, c.events)), c.text);
}

struct MenuActionTest : ::testing::Test, ControllerRig {
  int reloads = 0, quits = 0, opens = 0;
  // The hooks are given in the order reload, quit, open. Each lambda only counts its calls, so a
  // wrong mapping shows up as the wrong counter.
  MenuBarContent menu{controller, {[this] { ++reloads; }, [this] { ++quits; }, [this] { ++opens; }}};
};

TEST_F(MenuActionTest, PrimaryActsOnTheStateAtThePress) {
  controller->setLastError("earlier failure");
  // The menu is drawn while the error is set, so the later press acts on the controller's current
  // state, not on this snapshot.
  auto drawn = menu.entries();
  EXPECT_EQ(shape(drawn)[2], "Last recording failed: earlier failure");

  // In idle, the primary action starts a main-display recording with system audio and clears the
  // last error at once.
  menu.perform(A::primary);
  // The error line goes at once, before the capture has started.
  EXPECT_EQ(controller->state(), RecorderState::preparing);
  EXPECT_EQ(controller->lastError(), std::nullopt);
  EXPECT_EQ(shape(menu.entries())[0], "Starting\u2026");
  ASSERT_EQ(engines.made.size(), 1u);
  EXPECT_EQ(engines.last().starts[0], CaptureSource::mainDisplay());
  EXPECT_TRUE(engines.last().includeSystemAudio);
  // No countdown begins, so a start from the menu skips the countdown.
  EXPECT_TRUE(countdown->begins.empty());

  // While preparing, the press is ignored: the engine count stays at one.
  menu.perform(A::primary);  // preparing: nothing
  EXPECT_EQ(engines.made.size(), 1u);
  engines.last().finishStart();
  // The engine's finished start reaches the controller only through the main queue, so the drain
  // is what moves the state to recording.
  core.mainQueue->drain();
  menu.perform(A::primary);  // recording: stop
  EXPECT_EQ(controller->state(), RecorderState::stopping);
  menu.perform(A::primary);  // stopping: nothing
  EXPECT_EQ(engines.last().stops, 1);
  finishStop(output(61999, 42));
  // After a successful stop there is no error, so the last-recording button moves up to index 2.
  EXPECT_EQ(shape(menu.entries())[2], "Show Last Recording (61s, 42 events)");
  menu.perform(A::revealLastRecording);
  EXPECT_EQ(fileViewer->reveals.size(), 1u);
}

TEST_F(MenuActionTest, MenuStartLeavesCapturingSelfAloneAndFixedActionsCallTheirHooks) {
  // Window 5 is marked as owned by this process, so the controller's own start targets the app's
  // own window, with a countdown of 2 that is then answered with false.
  windowList->owners[5] = windowList->ownPid;
  controller->startRecording(CaptureSource::window(5), true, 2);
  countdown->answer(false);
  menu.perform(A::primary);
  // Whatever the earlier start asked for, a start through the menu does not capture the app
  // itself.
  EXPECT_FALSE(controller->capturingSelf());
  menu.perform(A::reloadUI);
  menu.perform(A::quit);
  menu.perform(A::openMainWindow);
  // Each fixed action calls only its own hook, exactly once.
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(opens, 1);
}

}  // namespace
}  // namespace quillory
