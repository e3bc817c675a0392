#include "app/QuilloryApp.hpp"
#include "app/RecorderController.hpp"
#include "platform/Platform.hpp"
#include "shell/EmbeddedServer.hpp"
#include "shell/ShellBridge.hpp"

namespace quillory {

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
