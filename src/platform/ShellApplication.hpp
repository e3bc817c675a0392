#pragma once
// The desktop application around the editor: one instance per user session, the main
// window that holds the editor's web view, and its "Reload UI", "About Quillory", "Check for Updates…" and
// "Quit Quillory" commands. Main thread only. The Linux backend is a GtkApplication.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/WebView.hpp"

namespace quillory {

class ShellApplication {
 public:
  // What the application reports; each runs on the main thread.
  struct Handlers {
    // This process became the running instance (once, before the first activation); the
    // toolkit is ready.
    std::function<void()> started;
    // Quillory was started: the first time, and again each time a second start hands over
    // to this running instance.
    std::function<void()> activated;
    // "Reload UI": Ctrl+R while the main window is active, or its menu entry.
    std::function<void()> reloadRequested;
    // The main window was closed; the process goes on.
    std::function<void()> mainWindowClosed;
    // "Quit Quillory" in the main window's menu or Ctrl+Q there; the handler decides when
    // to quit(). Without one, quit() at once.
    std::function<void()> quitRequested;
    // "Check for Updates…" in the main window's menu.
    std::function<void()> checkForUpdatesRequested;
  };

  // A line across the top of the main window, with a button when `actionLabel` is set.
  struct Notice {
    std::string message;
    std::string actionLabel;
    std::function<void()> action;
  };

  struct WindowStyle {
    std::string title;
    int defaultWidth = 0, defaultHeight = 0;
    int minimumWidth = 0, minimumHeight = 0;  // of the content, the web view
    double background[4] = {1, 1, 1, 1};
  };

  virtual ~ShellApplication() = default;

  // Runs the application until quit(); the exit status. A second start of the program
  // activates the first instance and returns at once; with `background` it leaves a running
  // instance alone and returns at once.
  virtual int run(Handlers handlers, bool background) = 0;
  // Ends run().
  virtual void quit() = 0;

  // Makes the main window with a web view set up as `configuration` says, centred at its
  // default size, and shows it. Call only while there is no main window.
  virtual std::shared_ptr<ShellPageView> openMainWindow(
      const WindowStyle& style, const ShellPageView::Configuration& configuration) = 0;
  // Brings the main window forward, when there is one.
  virtual void presentMainWindow() = 0;
  virtual bool hasMainWindow() const = 0;
  // Whether any window of this process other than a main window being closed is visible.
  virtual bool anyWindowVisible() const = 0;
  // Whether "Check for Updates…" can be chosen (it is shown either way).
  virtual void setCanCheckForUpdates(bool enabled) = 0;
  // Shows `notice` in the main window, now and whenever it opens again, in place of the one
  // shown before; none takes it away.
  virtual void showNotice(std::optional<Notice> notice) = 0;
  // Opens `address` with the user's default handler for it (the browser, the mail program).
  virtual void openWithDefaultHandler(const std::string& address) = 0;
};

}  // namespace quillory
