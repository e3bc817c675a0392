#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/NotificationCenter.hpp"
#include "platform/ShellApplication.hpp"
#include "shell/ShellWebView.hpp"

namespace quillory {

class Accessibility;
class EmbeddedServer;
class RecorderController;
struct Platform;

// The application as a person starts it: the main window with the editor, "Reload UI",
// the embedded editor server of an installed build. Closing the main window while no other
// window of Quillory is visible stops the server; the process stays until "Quit Quillory".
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

  // Switches accessibility on, then runs until "Quit Quillory"; the exit status.
  int run();

  // The main window: title, default and minimum size, background.
  static ShellApplication::WindowStyle windowStyle();

  // The editor in the main window, while there is one.
  std::shared_ptr<ShellWebView> shell() const { return shell_; }

  // What the application reports (public so tests can drive the application's events).
  void activated();
  void reloadRequested();
  void mainWindowClosed();

 private:
  explicit QuilloryApp(Dependencies dependencies);
  void openMainWindow();

  Dependencies dependencies_;
  std::shared_ptr<ShellWebView> shell_;
  ChangeSignal::Subscription reloadObservation_;  // while there is a main window
  std::uint64_t serverObserver_ = 0;
};

}  // namespace quillory
