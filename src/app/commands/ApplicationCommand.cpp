// quillory with no command: the desktop application.
#include "app/Command.hpp"
#include "app/QuilloryApp.hpp"
#include "app/RecorderController.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/gtk/GtkShellApplication.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory {

int runApplication() {
  Platform platform = lnx::makeLinuxPlatform();
  auto server = EmbeddedServer::shared(platform);
  // Made now and kept for the life of the process: every window sees the same controller.
  auto recorder = RecorderController::create(platform);
  auto app = QuilloryApp::make(QuilloryApp::Dependencies{
      .application = std::make_shared<lnx::GtkShellApplication>(),
      .server = server,
      .notifications = NotificationCenter::defaultCenter(),
      .connectBridge = QuilloryApp::bridgeConnector(platform, recorder, server),
      .accessibility = platform.accessibility,
  });
  int status = app->run();
  server->stop();
  return status;
}

}  // namespace quillory
