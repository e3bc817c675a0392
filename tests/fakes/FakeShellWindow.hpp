#pragma once
// The editor's window for the shell's logic tests: a web view that records what it was
// asked to load and lets a test report events, and an application whose windows are
// entries in a list.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ShellApplication.hpp"
#include "platform/WebView.hpp"

namespace quillory::fakes {

class FakeShellPageView final : public ShellPageView {
 public:
  // What the view was asked to do, in order: "load URL", "html", "reloadFromOrigin",
  // "js SCRIPT".
  std::vector<std::string> calls;
  std::string lastHTML;
  std::optional<std::string> shownURL;  // what url() answers
  WebViewEvents events;

  void evaluateJavaScript(const std::string& script) override { calls.push_back("js " + script); }
  void load(const std::string& address) override {
    calls.push_back("load " + address);
    shownURL = address;
  }
  void loadHTML(const std::string& html) override {
    calls.push_back("html");
    lastHTML = html;
    shownURL = "about:blank";
  }
  std::optional<std::string> url() const override { return shownURL; }
  void reloadFromOrigin() override { calls.push_back("reloadFromOrigin"); }
  void setEvents(WebViewEvents e) override { events = std::move(e); }
  Page currentPage() const override { return {calls.size(), webOrigin(shownURL.value_or(""))}; }

  // The loads only ("load URL" entries), for tests about addresses.
  std::vector<std::string> loads() const {
    std::vector<std::string> out;
    for (auto& c : calls)
      if (c.starts_with("load ")) out.push_back(c.substr(5));
    return out;
  }
};

class FakeShellApplication final : public ShellApplication {
 public:
  Handlers handlers;
  std::shared_ptr<FakeShellPageView> view;  // the main window's, while it is open
  int windowsOpened = 0;
  int presented = 0;
  bool otherWindowVisible = false;  // another window of the process (the HUD, ...)
  std::vector<std::string> opened;  // openWithDefaultHandler
  std::optional<WindowStyle> style;
  std::optional<ShellPageView::Configuration> configuration;
  bool quitCalled = false;
  bool background = false;  // how run() was asked to start

  // Runs nothing: a test reports the application's events through `handlers`.
  int run(Handlers h, bool inBackground) override {
    handlers = std::move(h);
    background = inBackground;
    if (handlers.started) handlers.started();
    return 0;
  }
  void quit() override { quitCalled = true; }
  std::shared_ptr<ShellPageView> openMainWindow(const WindowStyle& s,
                                                const ShellPageView::Configuration& c) override {
    ++windowsOpened;
    style = s;
    configuration = c;
    view = std::make_shared<FakeShellPageView>();
    return view;
  }
  void presentMainWindow() override { ++presented; }
  bool hasMainWindow() const override { return view != nullptr; }
  bool anyWindowVisible() const override { return otherWindowVisible; }
  void openWithDefaultHandler(const std::string& address) override { opened.push_back(address); }
  void setCanCheckForUpdates(bool enabled) override { canCheckForUpdates = enabled; }
  void showNotice(std::optional<Notice> n) override { notice = std::move(n); }
  bool canCheckForUpdates = false;
  std::optional<Notice> notice;

  // The user closes the main window.
  void closeMainWindow() {
    view.reset();
    if (handlers.mainWindowClosed) handlers.mainWindowClosed();
  }
};

}  // namespace quillory::fakes
