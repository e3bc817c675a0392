#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/MenuBarExtra.hpp"
#include "app/NotificationCenter.hpp"
#include "platform/ShellApplication.hpp"
#include "shell/ShellWebView.hpp"

namespace quillory {

class Accessibility;
class EmbeddedServer;
class RecorderController;
class Updater;
struct Platform;

// The application as a person starts it: the main window with the editor, "Reload UI",
// the status item in the panel, the embedded editor server of an installed build. The one
// recorder controller lives as long as the process. Closing the main window while no other
// window of Quillory is visible stops the server; the process and the status item stay
// until "Quit Quillory", which first lets a recording in progress finish its movie.
// Main thread only.
class QuilloryApp : public std::enable_shared_from_this<QuilloryApp> {
 public:
  // Makes the shell bridge for a new web view and returns where that view's requests go.
  using BridgeConnector =
      std::function<std::function<void(const ScriptMessage&)>(std::shared_ptr<ShellPageView>)>;

  struct Dependencies {
    std::shared_ptr<ShellApplication> application;
    std::shared_ptr<EmbeddedServer> server;
    std::shared_ptr<NotificationCenter> notifications;
    BridgeConnector connectBridge;
    std::shared_ptr<MainQueue> mainQueue;
    // May be null: no recording to finish before quitting, no status item.
    std::shared_ptr<RecorderController> recorder;
    std::shared_ptr<StatusItem> statusItem;  // may be null: no status item
    // Checks for updates in a packaged build; none: this Quillory never updates itself.
    std::shared_ptr<Updater> updater;
    // Switched on while the application runs, so applications started after Quillory
    // expose their controls before anything is recorded (may be null: no accessibility).
    std::shared_ptr<Accessibility> accessibility;
  };

  static std::shared_ptr<QuilloryApp> make(Dependencies dependencies);

  // The shell bridge of each main window, driving `recorder`, answering the editor's
  // origins of `server`.
  static BridgeConnector bridgeConnector(const Platform& platform,
                                         std::shared_ptr<RecorderController> recorder,
                                         std::shared_ptr<EmbeddedServer> server);
  ~QuilloryApp();

  // Switches accessibility on, then runs until "Quit Quillory"; the exit status. In the background: the
  // status item without a window (until something opens it), and nothing at all when Quillory runs already.
  int run(bool background = false);

  // The main window: title, default and minimum size, background.
  static ShellApplication::WindowStyle windowStyle();

  // The editor in the main window, while there is one.
  std::shared_ptr<ShellWebView> shell() const { return shell_; }

  // What the application reports (public so tests can drive the application's events).
  void started();
  void activated();
  void reloadRequested();
  void mainWindowClosed();
  // Quits once no recording is in progress: a running one is stopped and its movie
  // finished first; one that is starting is stopped once it runs.
  void quitRequested();
  void checkForUpdatesRequested();

  // The status item, once the application has started.
  std::shared_ptr<MenuBarExtra> menuBarExtra() const { return menuBarExtra_; }

 private:
  explicit QuilloryApp(Dependencies dependencies);
  void openMainWindow();
  void showMainWindow();
  void continueQuitting();
  std::function<void()> forward(void (QuilloryApp::*method)());
  // Once, in the instance that runs: "Check for Updates…" and the scheduled checks of a
  // packaged build; what the updater finds is shown in the main window.
  void startUpdater();

  Dependencies dependencies_;
  std::shared_ptr<ShellWebView> shell_;
  ChangeSignal::Subscription reloadObservation_;  // while there is a main window
  ChangeSignal::Subscription serverObserver_;
  std::shared_ptr<MenuBarExtra> menuBarExtra_;
  bool startHidden_ = false;              // the first activation of a background start opens nothing
  bool quitting_ = false;                 // a quit waits for the recording to end
  ChangeSignal::Subscription quitWatch_;  // meanwhile
  ChangeSignal::Subscription updaterObservation_;
  bool updaterStarted_ = false;
};

}  // namespace quillory
