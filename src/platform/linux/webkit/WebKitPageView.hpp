#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/WebView.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace quillory::lnx {

// The editor's web view on WebKitGTK. Media plays without a gesture, the inspector is
// enabled, and the page's "quillory" message handler lives in an isolated script world:
// a top-frame script forwards the page's requests to it together with the origin that
// world reads itself, so frames inside the page and pages cannot forge the origin. Each
// request carries the number of the page load it came from, and the owner decides where
// the top frame may go.
// Main thread only.
class WebKitPageView final : public ShellPageView {
 public:
  // The script world that holds the message handler.
  static constexpr const char* handlerWorld = "quillory-shell";

  explicit WebKitPageView(const Configuration& configuration);
  ~WebKitPageView() override;
  WebKitPageView(const WebKitPageView&) = delete;
  WebKitPageView& operator=(const WebKitPageView&) = delete;

  void evaluateJavaScript(const std::string& script) override;
  void load(const std::string& address) override;
  void loadHTML(const std::string& html) override;
  std::optional<std::string> url() const override;
  void reloadFromOrigin() override;
  void setEvents(WebViewEvents events) override;
  Page currentPage() const override { return page_; }

  // The widget to place in a window; the view keeps its own reference.
  GtkWidget* widget() const;

  // The scripts both worlds get in the top frame at document start (tests read them).
  static std::string pageWorldScript(const std::string& handlerName);
  static std::string isolatedWorldScript(const std::string& handlerName);

 private:
  struct Signals;
  void reportFailure(std::string failingURI, bool cancelled);
  // Runs `action` now, or on the next turn of the loop while a navigation is being decided:
  // a load started from inside the decision would race the one being decided.
  void whenDecided(std::function<void()> action);

  WebKitWebView* view_ = nullptr;
  WebViewEvents events_;
  Page page_;
  bool deciding_ = false;
  unsigned long handlerIds_[5] = {};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for deferred calls
};

}  // namespace quillory::lnx
