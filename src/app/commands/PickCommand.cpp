// quillory pick: the window picker without the editor. Shows the overlay, waits for the
// user to click a window's "Start recording" button (or to cancel with Esc or a right
// click) and prints the answer as the editor's page receives it.
#include <cstdio>
#include <string>
#include <vector>

#include "app/commands/Commands.hpp"
#include "overlays/WindowPicker.hpp"
#include "platform/JsonText.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "platform/linux/gtk/GtkDesktop.hpp"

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
  const auto platform = lnx::makeLinuxPlatform();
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

}  // namespace

Command pickCommand() {
  return {"pick", "pick", "point at a window on screen and print which one was picked", runPick};
}

}  // namespace quillory
