#include "app/QuilloryApp.hpp"

#include "platform/Accessibility.hpp"
#include "recorder/RecorderController.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory {

QuilloryApp::QuilloryApp(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::shared_ptr<QuilloryApp> QuilloryApp::make(Dependencies dependencies) {
  std::shared_ptr<QuilloryApp> app(new QuilloryApp(std::move(dependencies)));
  std::weak_ptr<QuilloryApp> weak = app;
  // A new address (the server running, or restarted on another port) reaches the window
  // without anyone asking.
  app->serverObserver_ = app->dependencies_.server->stateChanged.subscribe([weak] {
    if (auto self = weak.lock(); self && self->shell_) self->shell_->update();
  });
  return app;
}

QuilloryApp::~QuilloryApp() = default;

ShellApplication::WindowStyle QuilloryApp::windowStyle() {
  ShellApplication::WindowStyle style{ShellWebView::windowTitle, 1280, 840, 960, 620};
  std::copy(std::begin(ShellWebView::backgroundColor), std::end(ShellWebView::backgroundColor),
            style.background);
  return style;
}

std::function<void()> QuilloryApp::forward(void (QuilloryApp::*method)()) {
  // The application's events hold the application weakly: the toolkit may outlive it.
  return [weak = weak_from_this(), method] {
    if (auto self = weak.lock()) (self.get()->*method)();
  };
}

int QuilloryApp::run(bool background) {
  // Several toolkits (Chromium, Qt) decide once, when they start, whether to expose their
  // controls: the earlier this is on, the more applications a recording can name.
  if (dependencies_.accessibility) dependencies_.accessibility->switchOn();
  startHidden_ = background;
  ShellApplication::Handlers handlers{
      .started = forward(&QuilloryApp::started),
      .activated = forward(&QuilloryApp::activated),
      .reloadRequested = forward(&QuilloryApp::reloadRequested),
      .mainWindowClosed = forward(&QuilloryApp::mainWindowClosed),
      .quitRequested = forward(&QuilloryApp::quitRequested),
      .checkForUpdatesRequested = forward(&QuilloryApp::checkForUpdatesRequested),
  };
  return dependencies_.application->run(std::move(handlers), background);
}

void QuilloryApp::started() {
  if (!dependencies_.statusItem || !dependencies_.recorder || !dependencies_.mainQueue) return;
  auto notifications = dependencies_.notifications;
  menuBarExtra_ = MenuBarExtra::make(MenuBarExtra::Dependencies{
      .recorder = dependencies_.recorder,
      .statusItem = dependencies_.statusItem,
      .mainQueue = dependencies_.mainQueue,
      .hooks =
          MenuBarContent::Hooks{
              .postReloadUI =
                  [notifications] {
                    if (notifications) notifications->post(ShellWebView::reloadNotification);
                  },
              .terminate = forward(&QuilloryApp::quitRequested),
              .openMainWindow = forward(&QuilloryApp::showMainWindow),
          },
  });
}

void QuilloryApp::activated() {
  // A background start checks for updates too; it only opens no window.
  startUpdater();
  if (startHidden_) {
    startHidden_ = false;
    return;
  }
  showMainWindow();
}

void QuilloryApp::showMainWindow() {
  if (dependencies_.application->hasMainWindow()) {
    dependencies_.application->presentMainWindow();
    return;
  }
  openMainWindow();
}

void QuilloryApp::openMainWindow() {
  // Also when the window comes back after closing it stopped the server: the editor needs
  // one again. Before the window exists, so it does not load the stopped server's address.
  dependencies_.server->startIfPackaged();
  auto view = dependencies_.application->openMainWindow(windowStyle(), ShellWebView::configuration());
  auto server = dependencies_.server;
  auto application = dependencies_.application;
  shell_ = ShellWebView::make(
      ShellWebView::Dependencies{
          .address = [server] { return ShellWebView::chooseAddress(*server); },
          .scriptMessages = dependencies_.connectBridge ? dependencies_.connectBridge(view) : nullptr,
          .openExternally =
              [weak = std::weak_ptr<ShellApplication>(application)](const std::string& address) {
                if (auto app = weak.lock()) app->openWithDefaultHandler(address);
              },
          .editorOrigins = [server] { return ShellWebView::editorOrigins(*server); },
      },
      view);
  if (dependencies_.notifications)
    reloadObservation_ = dependencies_.notifications->observe(ShellWebView::reloadNotification,
                                                              [shell = std::weak_ptr<ShellWebView>(shell_)] {
                                                                if (auto s = shell.lock()) s->reload();
                                                              });
}

void QuilloryApp::reloadRequested() {
  if (dependencies_.notifications) dependencies_.notifications->post(ShellWebView::reloadNotification);
}

void QuilloryApp::quitRequested() {
  auto recorder = dependencies_.recorder;
  if (!recorder || !dependencies_.mainQueue || recorder->state() == RecorderState::idle) {
    dependencies_.application->quit();
    return;
  }
  if (!quitting_) {
    quitting_ = true;
    quitWatch_ = recorder->objectWillChange.subscribe([weak = weak_from_this()] {
      auto self = weak.lock();
      // The announcement comes before the new value is stored.
      if (self)
        self->dependencies_.mainQueue->async([weak] {
          if (auto again = weak.lock(); again && again->quitting_) again->continueQuitting();
        });
    });
  }
  continueQuitting();
}

void QuilloryApp::continueQuitting() {
  switch (dependencies_.recorder->state()) {
    case RecorderState::idle:
      quitting_ = false;
      quitWatch_.reset();
      dependencies_.application->quit();
      break;
    case RecorderState::recording:
      dependencies_.recorder->stop();
      break;
    case RecorderState::preparing:
    case RecorderState::stopping:
      break;  // the next change says how it went
  }
}

void QuilloryApp::mainWindowClosed() {
  reloadObservation_.reset();
  shell_.reset();
  if (!dependencies_.application->anyWindowVisible()) dependencies_.server->stop();
}

}  // namespace quillory
