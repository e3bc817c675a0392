#pragma once
// The helpers of tests/integration/wayland/ for C++ tests run inside scripts/wayland-session:
// a Wayland window whose colours change on a schedule, input through mutter's remote
// desktop, and the screen sharing dialog answered or stopped as a user would. Header only:
// the paths come from QUILLORY_SOURCE_DIR, which each integration test defines.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ProcessTree.hpp"

namespace quillory::testing::wayland {

// Whether this process runs inside scripts/wayland-session.
inline bool inSession() { return std::getenv("QUILLORY_WAYLAND_SESSION") != nullptr; }

inline std::string helper(const std::string& name) {
  return std::string(QUILLORY_SOURCE_DIR) + "/tests/integration/wayland/" + name;
}

// tests/integration/apps/colour-window.py with args ("--title", "T", "--colours",
// "ff0000,0000ff", "--period", "0.25", "--fullscreen", ...), once its first frame is on
// screen; null when it did not come up in 15 s. Its output then reports each colour it
// paints ("colour RRGGBB T") and the input it gets ("pressed 1 X Y", "key a", ...).
inline std::unique_ptr<SpawnedProcess> spawnColourWindow(const std::vector<std::string>& args) {
  std::vector<std::string> argv{
      "/usr/bin/python3", std::string(QUILLORY_SOURCE_DIR) + "/tests/integration/apps/colour-window.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto window = std::make_unique<SpawnedProcess>(argv);
  if (window->pid() <= 0 || !window->waitForLine("ready", std::chrono::seconds(15))) return nullptr;
  return window;
}

// Runs remote_input.py with actions ("click", "300", "200", "key", "Escape", ...); whether
// every action was sent.
inline bool remoteInput(const std::vector<std::string>& actions) {
  std::vector<std::string> argv{"/usr/bin/python3", helper("remote_input.py")};
  argv.insert(argv.end(), actions.begin(), actions.end());
  SpawnedProcess input(argv);
  auto status = input.wait(std::chrono::seconds(30));
  return status && *status == 0;
}

// Starts screen_share.py with args ("pick", "monitor"; "pick", "window", "--title", "T";
// "cancel") before the portal request whose dialog it answers; wait() on it says whether it
// did (0) or found no such dialog or source (1).
inline std::unique_ptr<SpawnedProcess> answerScreenShare(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/python3", helper("screen_share.py"), "--timeout", "30"};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<SpawnedProcess>(argv);
}

// Presses the panel's "Stop Screen Sharing", which ends every screen cast of the session;
// whether it found and pressed it. The panel must be showing (no fullscreen window).
inline bool stopScreenSharing() {
  SpawnedProcess stop({"/usr/bin/python3", helper("screen_share.py"), "--timeout", "10", "stop"});
  auto status = stop.wait(std::chrono::seconds(30));
  return status && *status == 0;
}

}  // namespace quillory::testing::wayland
