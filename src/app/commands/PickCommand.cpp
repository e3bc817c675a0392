// quillory pick: the window picker without the editor. Shows the overlay, waits for the
// user to click a window's "Start recording" button (or to cancel with Esc or a right
// click) and prints the answer as the editor's page receives it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/Command.hpp"
#include "overlays/WindowPicker.hpp"
#include "platform/JsonText.hpp"
#include "platform/Platform.hpp"
#include "platform/linux/GLibMainQueue.hpp"
#include "platform/linux/gtk/GtkDesktop.hpp"
#include "platform/linux/image/LinuxImageCodec.hpp"
#include "platform/linux/x11/X11ShareableContent.hpp"
#include "platform/linux/x11/X11WindowImages.hpp"
#include "platform/linux/x11/X11WindowList.hpp"

namespace quillory {
namespace {

constexpr const char* usageText =
    "Usage: quillory pick\n\n"
    "Dims the screen and highlights the window under the pointer; its card's \"Start\n"
    "recording\" button picks it, Esc or a right click cancels. Prints\n"
    "{\"windowID\", \"appName\", \"title\"} of the picked window or {\"cancelled\": true}.\n"
    "Exit status: 0 answered, 1 the windows could not be listed or there is no display.\n";

int runPick(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::fputs(usageText, stdout);
      return 0;
    }
    std::fprintf(stderr, "quillory pick: unknown argument %s\n\n%s", a.c_str(), usageText);
    return 64;
  }
  if (!lnx::ensureGtk()) {
    std::fputs("quillory: cannot open the display; the window picker needs an X session.\n", stderr);
    return 1;
  }
  // Only what the picker uses: no recorder, no server.
  Platform platform;
  platform.mainQueue = std::make_shared<lnx::GLibMainQueue>();
  platform.shareableContent = std::make_shared<lnx::X11ShareableContent>();
  platform.windowList = lnx::makeX11WindowList();
  platform.screens = lnx::makeGdkScreens();
  platform.overlays = lnx::makeGtkOverlays();
  platform.imageCodec = std::make_shared<lnx::LinuxImageCodec>();
  platform.windowImages = std::make_shared<lnx::X11WindowImages>(platform.imageCodec);
  auto picker = std::make_shared<WindowPicker>(WindowPicker::dependencies(platform));

  int status = 0;
  bool answered = false;
  picker->begin([&](Result<std::optional<WindowPicking::Candidate>> answer) {
    if (!answer) {
      std::fprintf(stderr, "quillory: %s\n", answer.error().localizedDescription().c_str());
      status = 1;
    } else {
      std::printf("%s\n", jsonText(WindowPicking::answerJson(*answer), -1).c_str());
      if (std::fflush(stdout) != 0) status = 1;
    }
    answered = true;
    platform.mainQueue->quit();
  });
  if (!answered) platform.mainQueue->run();
  return status;
}

const CommandRegistration registration{
    {"pick", "pick", "point at a window on screen and print which one was picked", runPick}};

}  // namespace
}  // namespace quillory
