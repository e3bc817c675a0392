#include "app/QuilloryApp.hpp"
#include "library/CaptureSources.hpp"
#include "overlays/WindowPicker.hpp"
#include "platform/Platform.hpp"
#include "recorder/RecorderController.hpp"
#include "shell/EmbeddedServer.hpp"
#include "shell/ShellBridge.hpp"

namespace quillory {

namespace {
// The process-wide picker exists once overlays do; a process without a display cancels
// every pick.
std::shared_ptr<WindowPicker> sharedWindowPicker(const Platform& platform) {
  if (!WindowPicker::shared() && platform.overlays && platform.shareableContent)
    WindowPicker::setShared(std::make_shared<WindowPicker>(WindowPicker::dependencies(platform)));
  return WindowPicker::shared();
}
}  // namespace

ShellBridge::Dependencies ShellBridge::dependencies(const Platform& platform,
                                                    std::shared_ptr<RecorderController> recorder,
                                                    std::function<std::vector<std::string>()> editorOrigins) {
  return {
      .mainQueue = platform.mainQueue,
      .recorder = std::move(recorder),
      .editorOrigins = std::move(editorOrigins),
      .captureSources =
          [sources = CaptureSources::dependencies(platform)](
              std::function<void(Result<nlohmann::json>)> completion) {
            CaptureSources::snapshot(sources, std::move(completion));
          },
      .systemInfo = platform.systemInfo,
      .audioDevices = platform.audioDevices,
      .trash = platform.trash,
      .fileViewer = platform.fileViewer,
      .windowPicker = sharedWindowPicker(platform),
      .windowList = platform.windowList,
  };
}

QuilloryApp::BridgeConnector QuilloryApp::bridgeConnector(const Platform& platform,
                                                          std::shared_ptr<RecorderController> recorder,
                                                          std::shared_ptr<EmbeddedServer> server) {
  return [platform, recorder,
          server](std::shared_ptr<ShellPageView> view) -> std::function<void(const ScriptMessage&)> {
    // One bridge per web view, kept as long as the view's shell keeps this function; the
    // origins are asked afresh for each request, since a restarted server has a new port.
    auto bridge = ShellBridge::create(ShellBridge::dependencies(
        platform, recorder, [server] { return ShellWebView::editorOrigins(*server); }));
    bridge->setWebView(view);
    return [bridge](const ScriptMessage& message) { bridge->didReceive(message); };
  };
}

}  // namespace quillory
