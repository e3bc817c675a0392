#include "app/QuilloryApp.hpp"

#include "platform/Accessibility.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory {

QuilloryApp::QuilloryApp(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::shared_ptr<QuilloryApp> QuilloryApp::make(Dependencies dependencies) {
  std::shared_ptr<QuilloryApp> app(new QuilloryApp(std::move(dependencies)));
  std::weak_ptr<QuilloryApp> weak = app;
  // A new address (the server running, or restarted on another port) reaches the window
  // without anyone asking.
  app->serverObserver_ = app->dependencies_.server->observe([weak] {
    if (auto self = weak.lock(); self && self->shell_) self->shell_->update();
  });
  return app;
}

QuilloryApp::~QuilloryApp() {
  if (serverObserver_) dependencies_.server->removeObserver(serverObserver_);
}

ShellApplication::WindowStyle QuilloryApp::windowStyle() {
  ShellApplication::WindowStyle style{ShellWebView::windowTitle, 1280, 840, 960, 620};
  std::copy(std::begin(ShellWebView::backgroundColor), std::end(ShellWebView::backgroundColor),
            style.background);
  return style;
}

int QuilloryApp::run() {
  // Several toolkits (Chromium, Qt) decide once, when they start, whether to expose their
  // controls: the earlier this is on, the more applications a recording can name.
  if (dependencies_.accessibility) dependencies_.accessibility->switchOn();
  std::weak_ptr<QuilloryApp> weak = weak_from_this();
  return dependencies_.application->run(ShellApplication::Handlers{
      .activated =
          [weak] {
            if (auto self = weak.lock()) self->activated();
          },
      .reloadRequested =
          [weak] {
            if (auto self = weak.lock()) self->reloadRequested();
          },
      .mainWindowClosed =
          [weak] {
            if (auto self = weak.lock()) self->mainWindowClosed();
          },
  });
}

void QuilloryApp::activated() {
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

void QuilloryApp::mainWindowClosed() {
  reloadObservation_.reset();
  shell_.reset();
  if (!dependencies_.application->anyWindowVisible()) dependencies_.server->stop();
}

}  // namespace quillory
