/*
 * Tests RecorderController's path from idle through preparing, recording and stopping back to
 * idle, using the fakes in ControllerRig. Engine results are delivered by the test and become
 * visible only after the main queue is drained. Around a recording, the controller hides
 * application windows and brings them back, shows and hides the HUD, and activates the app. It
 * also keeps the last error and the last recording, stores the chosen microphone, and announces
 * each change through objectWillChange before the change is stored.
 */
#include <gtest/gtest.h>

#include "fakes/CapturedLog.hpp"
#include "unit/recorder/ControllerRig.hpp"

namespace quillory {
namespace {

using testing::ControllerRig;
using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Each test gets a fresh rig, and with it a fresh controller and fakes.
struct ControllerTest : ::testing::Test, ControllerRig {};

TEST_F(ControllerTest, ARecordingGoesFromIdleThroughRecordingBackToIdleWithItsOutput) {
  // Each entry is a window ID, whether it is visible and whether it is a panel. Only 1 and 4 are
  // visible windows that are not panels.
  windows->list = {{1, true, false}, {2, false, false}, {3, true, true}, {4, true, false}};
  settings->values["selectedMicrophoneID"] = "alsa_input.usb-mic";
  // Set beforehand to show that a start clears it.
  controller->setLastError("old failure");

  controller->startRecording(CaptureSource::mainDisplay(), false, 0);
  EXPECT_EQ(controller->state(), RecorderState::preparing);
  EXPECT_EQ(controller->lastError(), std::nullopt);
  ASSERT_EQ(engines.made.size(), 1u);
  auto& engine = engines.last();
  // The microphone is read from the stored setting at start.
  EXPECT_EQ(engine.microphoneID, "alsa_input.usb-mic");
  EXPECT_FALSE(engine.includeSystemAudio);
  EXPECT_EQ(engine.starts, std::vector<CaptureSource>{CaptureSource::mainDisplay()});
  EXPECT_NE(controller->engine(), nullptr);
  EXPECT_EQ(controller->recordingStartedAt(), std::nullopt);

  engine.finishStart();
  EXPECT_EQ(controller->state(), RecorderState::preparing) << "published on the main queue";
  core.mainQueue->drain();
  EXPECT_EQ(controller->state(), RecorderState::recording);
  // The start time is the fake wall clock at the moment recording is published.
  EXPECT_EQ(controller->recordingStartedAt(), core.clock->wallNow());
  // Visible non-panel windows hidden in order, then the HUD.
  EXPECT_EQ(windows->log, (Log{"out 1", "out 4", "hud show"}));
  EXPECT_EQ(controller->hiddenWindows(), (std::vector<ApplicationWindows::WindowID>{1, 4}));

  controller->stop();
  EXPECT_EQ(controller->state(), RecorderState::stopping);
  EXPECT_EQ(engine.stops, 1);
  // The HUD is hidden as soon as stop is asked, before the engine finishes.
  EXPECT_EQ(windows->log.back(), "hud hide");

  finishStop(output(61999, 42));
  EXPECT_EQ(controller->state(), RecorderState::idle);
  EXPECT_EQ(controller->engine(), nullptr);
  EXPECT_EQ(controller->recordingStartedAt(), std::nullopt);
  ASSERT_TRUE(controller->lastRecording());
  EXPECT_EQ(controller->lastRecording()->eventCount, 42);
  // The hidden windows come back in the same order they were hidden, and then the app is
  // activated.
  EXPECT_EQ(windows->log, (Log{"out 1", "out 4", "hud show", "hud hide", "front 1", "front 4", "activate"}));
  EXPECT_TRUE(controller->hiddenWindows().empty());
}

TEST_F(ControllerTest, StartIsIgnoredUnlessIdleAndStopWithoutAnEngineDoesNothing) {
  int announcements = 0;
  auto sub = controller->objectWillChange.subscribe([&] { ++announcements; });

  // A countdown of 3 leaves the controller preparing with no engine, so this stop has nothing to
  // stop.
  controller->startRecording(CaptureSource::window(7), true, 3);  // preparing, counting down
  controller->stop();                                             // no engine during a countdown
  EXPECT_EQ(controller->state(), RecorderState::preparing);
  int before = announcements;
  controller->startRecording(CaptureSource::mainDisplay(), true, 0);
  // The ignored start made no announcement.
  EXPECT_EQ(announcements, before);
  // Completing the countdown starts the first source, window 7; the second start was dropped.
  countdown->answer(true);
  engines.last().finishStart();
  core.mainQueue->drain();

  for (RecorderState expected : {RecorderState::recording, RecorderState::stopping}) {
    before = announcements;
    controller->startRecording(CaptureSource::mainDisplay(), true, 0);
    EXPECT_EQ(controller->state(), expected);
    EXPECT_EQ(announcements, before);
    EXPECT_EQ(engines.made.size(), 1u);
    // Stopping here makes the loop's second pass try a start while stopping.
    if (expected == RecorderState::recording) controller->stop();
  }
  // Only one countdown ever began.
  EXPECT_EQ(countdown->begins, std::vector<int>{3});
}

TEST_F(ControllerTest, CountdownsBelowOneStartAtOnceAndOneOrMoreCountDown) {
  // Each value gets its own rig so that engine counts do not add up across values.
  for (int seconds : {0, -1, -30}) {
    ControllerRig rig;
    rig.controller->startRecording(CaptureSource::mainDisplay(), true, seconds);
    EXPECT_TRUE(rig.countdown->begins.empty()) << seconds;
    EXPECT_EQ(rig.engines.made.size(), 1u) << seconds;
  }
  controller->startRecording(CaptureSource::mainDisplay(), true, 1);
  EXPECT_EQ(countdown->begins, std::vector<int>{1});
  EXPECT_TRUE(engines.made.empty()) << "no engine during a countdown";
  countdown->answer(true);
  EXPECT_EQ(engines.made.size(), 1u);
  EXPECT_EQ(controller->state(), RecorderState::preparing);
}

TEST_F(ControllerTest, ACancelledCountdownReturnsToIdleWithoutAnEngine) {
  // Window 0x400001 is owned by this process's pid, so recording it captures the app itself.
  windowList->owners[0x400001] = windowList->ownPid;
  controller->startRecording(CaptureSource::window(0x400001), true, 3);
  EXPECT_TRUE(controller->capturingSelf()) << "set before the countdown begins";
  countdown->answer(false);
  EXPECT_EQ(controller->state(), RecorderState::idle);
  EXPECT_FALSE(controller->capturingSelf());
  // A cancelled countdown is not an error.
  EXPECT_EQ(controller->lastError(), std::nullopt);
  EXPECT_TRUE(engines.made.empty());
}

TEST_F(ControllerTest, AFailedStartPublishesTheErrorAndDropsTheEngine) {
  windowList->owners[9] = windowList->ownPid;
  controller->startRecording(CaptureSource::window(9), true, 0);
  // The start fails with a noDisplay error, which becomes the message checked below.
  engines.last().finishStart(std::unexpected(CaptureFailure(CaptureError::noDisplay())));
  core.mainQueue->drain();
  EXPECT_EQ(controller->lastError(), "No display available to record.");
  EXPECT_EQ(controller->state(), RecorderState::idle);
  EXPECT_EQ(controller->engine(), nullptr);
  EXPECT_FALSE(controller->capturingSelf());
  EXPECT_EQ(windows->log, Log{}) << "no HUD, nothing hidden";
}

TEST_F(ControllerTest, AStartCalledOffInTheSystemsDialogIsNoError) {
  controller->startRecording(CaptureSource::mainDisplay(), true, 0);
  Error cancelled("The screen recording was cancelled in the sharing dialog.");
  // cancelledByUser is what keeps this failure out of lastError.
  cancelled.cancelledByUser = true;
  engines.last().finishStart(std::unexpected(CaptureFailure(cancelled)));
  core.mainQueue->drain();
  EXPECT_EQ(controller->lastError(), std::nullopt);
  EXPECT_FALSE(controller->lastRecording());
  EXPECT_EQ(controller->state(), RecorderState::idle);
  EXPECT_EQ(controller->engine(), nullptr);
}

TEST_F(ControllerTest, AStopBeforeTheAfterStartStepHidesNothingAndShowsNoHUDButStillActivates) {
  windows->list = {{1, true, false}};
  controller->startRecording(CaptureSource::mainDisplay(), true, 0);
  // The first announcement after the start answers is the publication of recording; a
  // stop queued from it runs before the after-start step that the publication queues.
  bool armed = true;
  // The subscription lasts only as long as sub exists.
  auto sub = controller->objectWillChange.subscribe([&] {
    if (!armed) return;
    armed = false;
    // Queued behind the publication, this stop runs before the after-start step, which is queued
    // only once the publication runs.
    core.mainQueue->async([&] { controller->stop(); });
  });
  engines.last().finishStart();
  core.mainQueue->drain();
  EXPECT_EQ(controller->state(), RecorderState::stopping);
  // The hide is logged though the HUD was never shown, and no window was hidden.
  EXPECT_EQ(windows->log, Log{"hud hide"});
  EXPECT_TRUE(controller->hiddenWindows().empty());
  finishStop(output(1000, 0));
  EXPECT_EQ(windows->log, (Log{"hud hide", "activate"}));
  // Window 1 was never hidden, so it is still visible.
  EXPECT_TRUE(windows->list[0].isVisible);
}

TEST_F(ControllerTest, AStreamThatEndsByItselfStopsOnceAndOnlyWhileRecording) {
  record();
  auto& engine = engines.last();
  engine.streamStops();
  // Both notices are queued, and only the first may cause a stop.
  engine.streamStops();  // a second notice before the first is handled
  core.mainQueue->drain();
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(controller->state(), RecorderState::stopping);
  engine.streamStops();  // while stopping
  core.mainQueue->drain();
  EXPECT_EQ(engine.stops, 1);
  // The failure's reason appears in lastError after the standard prefix.
  finishStop(std::unexpected(CaptureFailure(CaptureError::writerFailed("the window went away"))));
  engine.streamStops();  // while idle
  core.mainQueue->drain();
  EXPECT_EQ(engine.stops, 1);
  EXPECT_EQ(controller->state(), RecorderState::idle);
  EXPECT_EQ(controller->lastError(), "Could not write the recording: the window went away");
}

TEST_F(ControllerTest, OnlyMainDisplayRecordingsHideWindowsButEveryStopActivates) {
  struct Case {
    CaptureSource source;
    Log expected;
  } cases[] = {
      {CaptureSource::mainDisplay(),
       {"out 1", "out 2", "hud show", "hud hide", "front 1", "front 2", "activate"}},
      {CaptureSource::window(77), {"hud show", "hud hide", "activate"}},
      {CaptureSource::app("org.example.Editor"), {"hud show", "hud hide", "activate"}},
  };
  for (auto& c : cases) {
    ControllerRig rig;
    // Window 5 is a panel, so it is never hidden even for the main display.
    rig.windows->list = {{1, true, false}, {2, true, false}, {5, true, true}};
    rig.record(c.source);
    rig.controller->stop();
    rig.finishStop(output(500, 1));
    EXPECT_EQ(rig.windows->log, c.expected) << static_cast<int>(c.source.kind);
  }
}

TEST_F(ControllerTest, AFailedStopKeepsThePreviousRecordingWhichCanStillBeRevealed) {
  // With no recording yet, reveal shows nothing.
  controller->revealLastRecording();
  EXPECT_TRUE(fileViewer->reveals.empty());
  record();
  controller->stop();
  finishStop(output(2000, 3, "/v/Quillory/First"));
  record();
  // Cleared so that the error checked below comes from this stop alone.
  controller->setLastError(std::nullopt);
  controller->stop();
  finishStop(std::unexpected(CaptureFailure(CaptureError::noVideoWritten())));
  EXPECT_EQ(controller->lastError(), "The recording contained no video frames.");
  ASSERT_TRUE(controller->lastRecording());
  controller->revealLastRecording();
  ASSERT_EQ(fileViewer->reveals.size(), 1u);
  // The failed stop left the first recording in place, so reveal shows its movie.
  EXPECT_EQ(fileViewer->reveals[0], std::vector<std::filesystem::path>{"/v/Quillory/First/recording.mov"});
  // A later success does not clear the error; only a new start does.
  record();
  EXPECT_EQ(controller->lastError(), std::nullopt);
}

TEST_F(ControllerTest, OwnWindowTest) {
  // Maps each window ID to the pid that owns it; 999 stands for another process.
  windowList->owners = {{0x400001, windowList->ownPid}, {0x500001, 999}};
  struct Case {
    CaptureSource source;
    bool own;
  } cases[] = {
      {CaptureSource::window(0x400001), true}, {CaptureSource::window(0x500001), false},
      {CaptureSource::window(0x123), false},   {CaptureSource::app("dev.brevant.quillory"), false},
      {CaptureSource::mainDisplay(), false},
  };
  // Only a window source owned by this process counts. An unknown window, an app source and the
  // main display never count.
  for (auto& c : cases)
    EXPECT_EQ(RecorderController::isOwnWindow(c.source, windowList.get()), c.own) << c.source.windowID;
  // Without a window list, no window counts as the app's own.
  EXPECT_FALSE(RecorderController::isOwnWindow(CaptureSource::window(0x400001), nullptr));
}

TEST_F(ControllerTest, SelectedMicrophoneIsStoredRemovedAndAnnounced) {
  int announcements = 0;
  auto sub = controller->objectWillChange.subscribe([&] { ++announcements; });
  controller->setSelectedMicrophoneID("mic-a");
  // Setting a value stores it under the settings key, and setting nullopt removes that key.
  EXPECT_EQ(settings->values.at("selectedMicrophoneID"), "mic-a");
  EXPECT_EQ(controller->selectedMicrophoneID(), "mic-a");
  controller->setSelectedMicrophoneID(std::nullopt);
  EXPECT_FALSE(settings->values.contains("selectedMicrophoneID"));
  EXPECT_EQ(controller->selectedMicrophoneID(), std::nullopt);
  // Each of the two changes was announced once.
  EXPECT_EQ(announcements, 2);
  record();
  // After removal, the engine is given no microphone.
  EXPECT_EQ(engines.last().microphoneID, std::nullopt);
}

TEST_F(ControllerTest, AMicrophoneChoiceThatCannotBeStoredIsLoggedAndKeepsTheOldOne) {
  // log captures warnings written while it exists.
  fakes::CapturedLog log;
  settings->values["selectedMicrophoneID"] = "mic-a";
  // From here on, every settings write fails.
  settings->failWrites = true;
  controller->setSelectedMicrophoneID("mic-b");
  EXPECT_EQ(controller->selectedMicrophoneID(), "mic-a");
  EXPECT_EQ(log.warnings(log::domain::app),
            std::vector<std::string>{
                "The microphone choice was not saved: The settings file could not be written."});
}

TEST_F(ControllerTest, ChangesAreAnnouncedBeforeTheyAreStored) {
  std::vector<RecorderState> seenAtAnnouncement;
  auto sub =
      controller->objectWillChange.subscribe([&] { seenAtAnnouncement.push_back(controller->state()); });
  controller->startRecording(CaptureSource::mainDisplay(), true, 0);
  ASSERT_FALSE(seenAtAnnouncement.empty());
  // The first announcement still sees idle: the new state is stored after subscribers have been
  // told.
  EXPECT_EQ(seenAtAnnouncement.front(), RecorderState::idle);
}

TEST(ControllerWithRealHUDTest, TheHUDShowsTheEngineCountAndItsStopButtonStops) {
  auto overlays = std::make_shared<fakes::FakeOverlays>();
  std::shared_ptr<RecordingHUD> hud;
  // The rig calls this before the controller is made, so the real HUD is built on the rig's own
  // queue and clock.
  ControllerRig rig([&](ControllerRig& r) {
    hud = std::make_shared<RecordingHUD>(r.core.mainQueue, r.core.clock, overlays,
                                         std::make_shared<fakes::FakeScreens>());
    return hud;
  });
  rig.record();
  rig.engines.last().events = 7;
  // The count of 7 set on the engine is expected in the panel only after the virtual clock has
  // moved 500ms.
  rig.core.mainQueue->advance(500ms);
  ASSERT_EQ(overlays->panels.size(), 1u);
  auto& panel = *overlays->panels[0];
  auto texts = panel.paint().texts();
  // The panel's second text item shows the event count.
  EXPECT_EQ(texts.at(1).text, "\u2726 7 events");
  auto stop = hud->view()->stopButtonFrame(overlays->measurer);
  // A click at the centre of the stop button stops the recording and hides the panel.
  panel.click({stop.midX(), stop.midY()});
  EXPECT_EQ(rig.controller->state(), RecorderState::stopping);
  EXPECT_FALSE(panel.visible);
  panel.click({stop.midX(), stop.midY()});  // a late second click while stopping
  // The late second click does not stop the engine a second time.
  EXPECT_EQ(rig.engines.last().stops, 1);
}

}  // namespace
}  // namespace quillory
