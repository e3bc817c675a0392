// quillory with no command: the desktop application.
#include <filesystem>

#include "app/Command.hpp"
#include "app/QuilloryApp.hpp"
#include "app/Updater.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/LinuxSignals.hpp"
#include "platform/linux/gtk/GtkShellApplication.hpp"
#include "platform/linux/tray/AppIndicatorStatusItem.hpp"
#include "recorder/RecorderController.hpp"
#include "shell/EmbeddedServer.hpp"

namespace quillory {

int runApplication(bool background) {
  Platform platform = lnx::makeLinuxPlatform();
  auto server = EmbeddedServer::shared(EmbeddedServer::dependencies(platform));
  // Made now and kept for the life of the process: every window and the status item see
  // the same controller.
  auto recorder = RecorderController::create(platform);
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto iconThemePath = ec ? std::nullopt : lnx::AppIndicatorStatusItem::iconThemePathFor(executable);
  auto app = QuilloryApp::make(QuilloryApp::Dependencies{
      .application = std::make_shared<lnx::GtkShellApplication>(iconThemePath),
      .server = server,
      .notifications = NotificationCenter::defaultCenter(),
      .connectBridge = QuilloryApp::bridgeConnector(platform, recorder, server),
      .mainQueue = platform.mainQueue,
      .recorder = recorder,
      .statusItem =
          std::make_shared<lnx::AppIndicatorStatusItem>(iconThemePath, platform.hostedMenus, platform.clock),
      .updater = Updater::make(Updater::dependencies(platform)),
      .accessibility = platform.accessibility,
  });
  // Ended by the session or a package upgrade: as "Quit Quillory", so a recording in
  // progress keeps its movie.
  lnx::onTerminationSignals([weak = std::weak_ptr<QuilloryApp>(app)](int) {
    if (auto self = weak.lock()) self->quitRequested();
  });
  int status = app->run(background);
  server->stop();
  return status;
}

}  // namespace quillory
