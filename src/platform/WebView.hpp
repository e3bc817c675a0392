#pragma once
// The web view that shows the editor, and what the shell bridge needs of it. Main thread
// only. The Linux backend is WebKitGTK; tests use a fake that records what was loaded and
// evaluated and lets a test post script messages.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillory {

class WebView {
 public:
  virtual ~WebView() = default;

  // Runs `script` in the top frame's page world; the result is not needed. Returns at once.
  virtual void evaluateJavaScript(const std::string& script) = 0;

  // The document the top frame shows: its load's number (loads committed so far, counted
  // from 1; 0 before any) and its origin ("http://127.0.0.1:PORT"; empty for a document
  // without one, such as about:blank).
  struct Page {
    std::uint64_t number = 0;
    std::string origin;
    bool operator==(const Page&) const = default;
  };
  virtual Page currentPage() const = 0;
};

// The origin of a web address as a page's location.origin spells it, for the addresses the
// editor's window shows: "http://127.0.0.1:4000/home" gives "http://127.0.0.1:4000".
// Anything but an http or https address has none (""). Compared as text, so
// "http://127.0.0.1:4000@other.example/" keeps its whole authority and matches nothing.
inline std::string webOrigin(const std::string& address) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string prefix = scheme;
    if (address.compare(0, prefix.size(), prefix) != 0) continue;
    const auto end = address.find_first_of("/?#", prefix.size());
    return address.substr(0, end);
  }
  return "";
}

// A request the page posted to the "quillory" script message handler: the message body as
// JSON text, and the origin ("http://127.0.0.1:PORT") of the top frame that posted it. Only
// the top frame can post: frames inside the page have no way to reach the handler.
struct ScriptMessage {
  std::string bodyJson;
  std::string origin;
  // The number of the page load that posted it (WebView::Page::number).
  std::uint64_t page = 0;
};

// What the web view reports to its owner. Each runs on the main thread; an empty one is
// not called.
struct WebViewEvents {
  // A request of the top frame's page, with the origin its isolated world read.
  std::function<void(const ScriptMessage&)> scriptMessage;
  // A navigation failed, provisional or committed, whatever the reason (cancelled too), but
  // not one that navigationRequested refused.
  std::function<void()> loadFailed;
  // The page asked for a new window (a link with a new-window target, window.open) with
  // this address. No second web view is ever made; the owner decides where it opens.
  std::function<void(const std::string& address)> newWindowRequested;
  // The top frame (or a frame in it) is about to go to `address` (after a link, a script, a
  // redirect, a reload, a load of ours): whether it may. A refused navigation leaves the page as it is. The
  // handler may load another address; the view starts that load once it has decided.
  std::function<bool(const std::string& address)> navigationRequested;
};

// The editor's web view as the shell drives it: loads, reloads and the fallback document.
// Main thread only.
class ShellPageView : public WebView {
 public:
  // How a backend sets the view up when it makes it.
  struct Configuration {
    // Appended to the engine's user agent as "name/version".
    std::string applicationName;
    std::string applicationVersion;
    // window.webkit.messageHandlers.<name> of the top frame.
    std::string messageHandlerName;
    // Shown under and around the page, components 0...1.
    double background[4] = {1, 1, 1, 1};
  };

  // Loads `address` with a plain request (default cache policy).
  virtual void load(const std::string& address) = 0;
  // Shows an HTML document that has no base address.
  virtual void loadHTML(const std::string& html) = 0;
  // The address the view shows or is loading; none before anything was loaded. A document
  // loaded by loadHTML has the address "about:blank".
  virtual std::optional<std::string> url() const = 0;
  // Reloads the current page, bypassing cached content.
  virtual void reloadFromOrigin() = 0;
  // Replaces the handlers of what the view reports.
  virtual void setEvents(WebViewEvents events) = 0;
};

}  // namespace quillory
