/*
 * Builds the recorder controller's dependencies from a platform. It creates the process-wide
 * countdown overlay and a recording HUD only when the platform has overlays; otherwise both are
 * left absent.
 */
#include "BuildConfig.hpp"
#include "platform/Platform.hpp"
#include "platform/Screens.hpp"
#include "platform/SystemInfo.hpp"
#include "recorder/RecorderController.hpp"

namespace quillory {

RecorderController::Dependencies RecorderController::dependencies(const Platform& platform) {
  // The process-wide countdown exists once overlays do; a process without a display records
  // without one.
  if (!CountdownOverlay::shared() && platform.overlays)
    CountdownOverlay::setShared(
        std::make_shared<CountdownOverlay>(platform.mainQueue, platform.overlays, platform.screens));
  std::shared_ptr<HUDPresenting> hud;
  // Without overlays the HUD stays null.
  if (platform.overlays)
    hud = std::make_shared<RecordingHUD>(platform.mainQueue, platform.clock, platform.overlays,
                                         platform.screens);
  std::optional<std::string> version =
      platform.systemInfo ? platform.systemInfo->applicationVersion() : std::nullopt;
  return Dependencies{
      .mainQueue = platform.mainQueue,
      .clock = platform.clock,
      .makeEngine = captureEngineFactory(CaptureEngine::dependencies(platform)),
      .countdown = nullptr,
      .hud = hud,
      .windowList = platform.windowList,
      .applicationWindows = platform.applicationWindows,
      .settings = platform.settings,
      .fileViewer = platform.fileViewer,
      .version = version.value_or(build::version[0] ? build::version : "0.0.0"),
  };
}

std::shared_ptr<RecorderController> RecorderController::create(const Platform& platform) {
  return create(dependencies(platform));
}

}  // namespace quillory
