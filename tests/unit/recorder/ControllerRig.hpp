/*
 * Builds a RecorderController wired to fakes and gives tests short helpers to drive it. Engine and
 * countdown completions run only when a test calls them, and anything the controller posts to the
 * main queue runs only when the queue is drained. Members are initialised in the order they are
 * declared, so the windows fake exists before the HUD fake takes a reference to its log. The
 * countdown and HUD fakes record what the controller asks of them.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "fakes/FakeOverlays.hpp"
#include "fakes/FakeRecordingEngine.hpp"
#include "fakes/Fakes.hpp"
#include "recorder/RecorderController.hpp"

namespace quillory::testing {

// Records begin() calls; the test answers them.
struct FakeCountdown final : CountdownPresenting {
  // The seconds passed to each begin call, in call order.
  std::vector<int> begins;
  std::function<void(bool)> pending;
  void begin(int seconds, std::function<void(bool)> completion) override {
    begins.push_back(seconds);
    pending = std::move(completion);
  }
  void answer(bool started) {
    // The completion is moved out and pending is cleared before the call, so a completion that
    // begins another countdown installs a new pending one that is not then wiped. answer needs a
    // begin first, because calling an empty std::function throws.
    auto c = std::move(pending);
    pending = nullptr;
    c(started);
  }
};

// Writes "hud show" / "hud hide" into the same log as the window fake, so order shows.
struct FakeHUD final : HUDPresenting {
  // log is held by reference and must outlive the HUD; the rig passes the windows fake's log.
  explicit FakeHUD(std::vector<std::string>& log) : log(log) {}
  std::vector<std::string>& log;
  std::weak_ptr<HUDModel> model;
  bool shown = false;
  void show(std::weak_ptr<HUDModel> controller) override {
    log.push_back("hud show");
    model = controller;
    shown = true;
  }
  void hide() override {
    log.push_back("hud hide");
    shown = false;
  }
  bool isShown() const override { return shown; }
};

struct ControllerRig {
  fakes::FakePlatformCore core;
  fakes::FakeEngineFactory engines;
  std::shared_ptr<FakeCountdown> countdown = std::make_shared<FakeCountdown>();
  std::shared_ptr<fakes::FakeApplicationWindows> windows = std::make_shared<fakes::FakeApplicationWindows>();
  std::shared_ptr<FakeHUD> hud = std::make_shared<FakeHUD>(windows->log);
  std::shared_ptr<fakes::FakeWindowList> windowList = std::make_shared<fakes::FakeWindowList>();
  std::shared_ptr<fakes::FakeSettings> settings = std::make_shared<fakes::FakeSettings>();
  std::shared_ptr<fakes::FakeFileViewer> fileViewer = std::make_shared<fakes::FakeFileViewer>();
  std::shared_ptr<RecorderController> controller;

  // makeHUD: a HUD of the test's choosing, built on this rig's queue and clock.
  explicit ControllerRig(std::function<std::shared_ptr<HUDPresenting>(ControllerRig&)> makeHUD = nullptr) {
    // Members are already built when the body runs, so makeHUD can use the rig's queue and clock.
    std::shared_ptr<HUDPresenting> hudOverride = makeHUD ? makeHUD(*this) : nullptr;
    // A HUD from makeHUD replaces the fake one, and the fake HUD is then left unused.
    controller = RecorderController::create({
        .mainQueue = core.mainQueue,
        .clock = core.clock,
        .makeEngine = engines.factory(),
        .countdown = countdown,
        .hud = hudOverride ? hudOverride : hud,
        .windowList = windowList,
        .applicationWindows = windows,
        .settings = settings,
        .fileViewer = fileViewer,
        .version = "1.4.0",
    });
  }

  static CaptureOutput output(double ms, std::int64_t events,
                              std::string folder = "/v/Quillory/Recording A") {
    // The movie and sidecar paths are placed inside folder, followed by the duration in
    // milliseconds and the event count.
    return {folder, folder + "/recording.mov", folder + "/recording.sidecar.json", ms, events};
  }

  // Starts a recording of `source` without a countdown and lets it reach recording with the
  // after-start step done.
  void record(CaptureSource source = CaptureSource::mainDisplay()) {
    // A countdown of 0 starts the engine at once.
    controller->startRecording(source, true, 0);
    engines.last().finishStart();
    // Draining runs the queued publication of recording and the after-start step that it queues.
    core.mainQueue->drain();
  }
  void finishStop(CaptureResult<CaptureOutput> result) {
    engines.last().finishStop(std::move(result));
    // The stop's result takes effect only once the main queue is drained.
    core.mainQueue->drain();
  }
};

}  // namespace quillory::testing
