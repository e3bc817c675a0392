#pragma once
// The one object that decides when a recording starts and stops. Every way of starting or
// stopping goes through it (the page's bridge, the menu, the HUD's Stop button, and the
// engine when its stream ends by itself); it owns the engine of the current recording,
// runs the optional countdown, shows and hides the HUD, hides this application's windows
// while the main display is recorded, and publishes the values every view derives from.
//
// Threads: everything here runs on the main thread. The engine's start and stop run
// asynchronously elsewhere; their completions hop back to the main queue before anything
// is published.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "overlays/CountdownOverlay.hpp"
#include "overlays/RecordingHUD.hpp"
#include "platform/ApplicationWindows.hpp"
#include "platform/ChangeSignal.hpp"
#include "platform/Clock.hpp"
#include "platform/FileViewer.hpp"
#include "platform/MainQueue.hpp"
#include "platform/Settings.hpp"
#include "platform/WindowList.hpp"
#include "recorder/RecordingEngine.hpp"

namespace quillory {

struct Platform;

enum class RecorderState { idle, preparing, recording, stopping };

class RecorderController final : public HUDModel, public std::enable_shared_from_this<RecorderController> {
 public:
  static constexpr const char* selectedMicrophoneKey = "selectedMicrophoneID";

  struct Dependencies {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<Clock> clock;
    RecordingEngineFactory makeEngine;
    // Null: CountdownOverlay::shared() at the time of the countdown.
    std::shared_ptr<CountdownPresenting> countdown;
    std::shared_ptr<HUDPresenting> hud;
    std::shared_ptr<WindowList> windowList;                  // may be null: no window is ours
    std::shared_ptr<ApplicationWindows> applicationWindows;  // may be null: nothing to hide
    std::shared_ptr<Settings> settings;                      // may be null: no microphone choice kept
    std::shared_ptr<FileViewer> fileViewer;                  // may be null: nothing to reveal with
    std::string version = "0.0.0";                           // "0.0.0" when the build says nothing
    // May be null. Told on the engine's writer queue when a recording's stream stops by
    // itself, before the controller stops the recording.
    std::function<void(const Error&)> streamStoppedByItself;
  };
  static std::shared_ptr<RecorderController> create(Dependencies deps);
  // On the real platform: CaptureEngine per recording, the shared countdown (installed here
  // when the platform has overlays), a RecordingHUD, the build's version.
  static std::shared_ptr<RecorderController> create(const Platform& platform);
  static Dependencies dependencies(const Platform& platform);
  // Shuts down the engine of a recording still under way.
  ~RecorderController() override;

  // Announced before any published value changes; observers re-read afterwards.
  ChangeSignal objectWillChange;

  // ---- published values --------------------------------------------------------------
  RecorderState state() const { return state_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::optional<CaptureOutput>& lastRecording() const { return lastRecording_; }
  bool capturingSelf() const { return capturingSelf_; }
  std::optional<WallTime> recordingStartedAt() const override { return recordingStartedAt_; }
  // Written by the menu's start action, which sets preparing and clears the error itself.
  void setState(RecorderState state);
  void setLastError(std::optional<std::string> error);

  // ---- not published -------------------------------------------------------------------
  const std::shared_ptr<RecordingEngine>& engine() const { return engine_; }
  const std::shared_ptr<HUDPresenting>& hud() const { return deps_.hud; }
  const std::vector<ApplicationWindows::WindowID>& hiddenWindows() const { return hiddenWindows_; }
  const std::string& version() const { return deps_.version; }

  // The stored choice; absent when none. Writing absent removes it; either write announces
  // a change. A recording in progress keeps its microphone.
  std::optional<std::string> selectedMicrophoneID() const;
  void setSelectedMicrophoneID(std::optional<std::string> id);

  // ---- operations ------------------------------------------------------------------------
  // Ignored unless idle. A countdown below 1 second starts at once.
  void startRecording(const CaptureSource& source, bool systemAudio, int countdownSeconds);
  // Creates, configures and starts a new engine; the caller has set preparing already.
  void beginCapture(const CaptureSource& source, bool systemAudio);
  // Ends the running recording; nothing without an engine.
  void stop() override;
  // Shows the last recording's movie selected in the file manager; nothing without one.
  void revealLastRecording();
  // Whether the source is a window of this very process (by the window's owner pid).
  static bool isOwnWindow(const CaptureSource& source, const WindowList* windows);

  // HUDModel
  bool isRecording() const override { return state_ == RecorderState::recording; }
  std::int64_t liveEventCount() const override { return engine_ ? engine_->eventCount() : 0; }

 private:
  explicit RecorderController(Dependencies deps);
  template <class T>
  void publish(T& field, T value) {
    objectWillChange.send();
    field = std::move(value);
  }
  void afterStart(const CaptureSource& source);
  void restoreWindows();
  // The owner's end of an engine: its threads are joined before it is freed, here.
  void dropEngine();

  Dependencies deps_;
  RecorderState state_ = RecorderState::idle;
  std::optional<std::string> lastError_;
  std::optional<CaptureOutput> lastRecording_;
  bool capturingSelf_ = false;
  std::optional<WallTime> recordingStartedAt_;

  std::shared_ptr<RecordingEngine> engine_;
  std::vector<ApplicationWindows::WindowID> hiddenWindows_;
};

}  // namespace quillory
