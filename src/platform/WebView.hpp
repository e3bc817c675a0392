#pragma once
// The web view that shows the editor, and what the shell bridge needs of it. Main thread
// only. The Linux backend is WebKitGTK; tests use a fake that records what was loaded and
// evaluated and lets a test post script messages.
#include <functional>
#include <string>

namespace quillory {

class WebView {
 public:
  virtual ~WebView() = default;

  // Runs `script` in the top frame's page world; the result is not needed. Returns at once.
  virtual void evaluateJavaScript(const std::string& script) = 0;
};

// A request the page posted to the "quillory" script message handler: the message body as
// JSON text, and the origin ("http://127.0.0.1:PORT") of the top frame that posted it. Only
// the top frame can post: frames inside the page have no way to reach the handler.
struct ScriptMessage {
  std::string bodyJson;
  std::string origin;
};

}  // namespace quillory
