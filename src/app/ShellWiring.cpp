#include "app/QuilloryApp.hpp"
#include "app/RecorderController.hpp"
#include "platform/Platform.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory {

QuilloryApp::BridgeConnector QuilloryApp::bridgeConnector(const Platform& /*platform*/,
                                                          std::shared_ptr<RecorderController> /*recorder*/,
                                                          std::shared_ptr<EmbeddedServer> /*server*/) {
  // Without a bridge the page's requests have nowhere to go: the editor stays in its
  // viewing-only mode.
  return [](std::shared_ptr<ShellPageView>) -> std::function<void(const ScriptMessage&)> { return nullptr; };
}

}  // namespace quillory
