// `quillory` without a command, as a person starts it, in an installed layout whose editor
// server is a stand-in that logs every request: the window shows the server's address with
// the shell's user agent, follows the server to a new port after SIGKILL, reloads on
// Ctrl+R, stays one window when started again, stops the server when closed, and ends on
// Ctrl+Q.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/linux/x11/WindowTree.hpp"
#include "support/DesktopDpi.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

using namespace quillory::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ShellAppTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path resources, requestLog;
  std::vector<std::string> env;

  void SetUp() override {
    resources =
        makeInstalledLayout(dir.path, QUILLORY_SOURCE_DIR "/tests/integration/fixtures/shell-editor.mjs");
    requestLog = fs::path(dir.path) / "requests.jsonl";
    env = {"QUILLORY_RESOURCES=" + resources.string(), "QUILLORY_TEST_REQUEST_LOG=" + requestLog.string(),
           "XDG_STATE_HOME=" + dir.path + "/state",    "QUILLORY_RECORDINGS_DIR=" + dir.path + "/recordings",
           "WEBKIT_DISABLE_COMPOSITING_MODE=1",        "LIBGL_ALWAYS_SOFTWARE=1"};
  }

  // The pages the window asked for (its user agent names the shell), as ports in order.
  std::vector<int> shellPageLoads() {
    std::vector<int> ports;
    std::ifstream in(requestLog);
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_object() || entry.value("path", "") != "/home") continue;
      const std::string agent = entry.value("userAgent", "");
      if (agent.ends_with(" QuilloryShell/0.0.0")) ports.push_back(entry.value("port", 0));
    }
    return ports;
  }
  std::vector<pid_t> servers() { return processesWithCommandLine((resources / "node").string() + " "); }

  // The shell's requests in a stand-in's log: its page loads and what its page reported.
  static std::vector<std::string> shellRequests(const fs::path& log) {
    std::vector<std::string> paths;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("userAgent", "").ends_with(" QuilloryShell/0.0.0"))
        paths.push_back(entry.value("path", ""));
    }
    return paths;
  }
  void pressInWindow(const std::string& keys) {
    ASSERT_EQ(shell("xdotool search --onlyvisible --name '^Quillory$' windowactivate --sync && xdotool key " +
                    keys),
              0);
  }
};

TEST_F(ShellAppTest, TheWindowShowsTheInstalledServerFollowsItsRestartsAndOutlivesItsClosing) {
  SpawnedProcess app({QUILLORY_BINARY}, env);
  ASSERT_TRUE(waitUntil([&] { return shellPageLoads().size() == 1; }, 90s)) << app.output();
  ASSERT_TRUE(waitUntil([] { return visibleWindowsNamed("Quillory") == 1; }, 20s));
  const int first = shellPageLoads()[0];
  EXPECT_TRUE(waitUntil([&] { return shellRequests(requestLog).size() >= 2; }, 30s))
      << "the editor's page is answered by the bridge";

  // The server dies without a word; its successor on another port is shown without a click.
  auto running = servers();
  ASSERT_EQ(running.size(), 1u);
  ::kill(running[0], SIGKILL);
  ASSERT_TRUE(waitUntil([&] { return shellPageLoads().size() == 2; }, 90s)) << app.output();
  const int second = shellPageLoads()[1];
  EXPECT_NE(second, first);

  // "About Quillory" of the window's menu, through the application's exported actions.
  ASSERT_EQ(shell("gdbus call --session --dest dev.brevant.quillory --object-path /dev/brevant/quillory "
                  "--method org.gtk.Actions.Activate about '[]' '{}' >/dev/null"),
            0);
  EXPECT_TRUE(waitUntil([] { return visibleWindowsNamed("About Quillory") == 1; }, 20s));
  shell("wmctrl -c 'About Quillory'");
  EXPECT_TRUE(waitUntil([] { return visibleWindowsNamed("About Quillory") == 0; }, 20s));

  // A second start hands over to this instance and ends; still one window.
  SpawnedProcess again({QUILLORY_BINARY}, env);
  EXPECT_EQ(again.wait(30s), 0) << again.output();
  EXPECT_EQ(visibleWindowsNamed("Quillory"), 1);

  // Ctrl+R in the active window reloads the page from its server.
  ASSERT_EQ(
      shell("xdotool search --onlyvisible --name '^Quillory$' windowactivate --sync && xdotool key ctrl+r"),
      0);
  ASSERT_TRUE(waitUntil([&] { return shellPageLoads().size() == 3; }, 30s));
  EXPECT_EQ(shellPageLoads()[2], second);

  // Closing the window stops the server; the process stays.
  ASSERT_EQ(shell("wmctrl -c Quillory"), 0);
  ASSERT_TRUE(waitUntil([&] { return servers().empty(); }, 30s));
  EXPECT_TRUE(waitUntil([] { return visibleWindowsNamed("Quillory") == 0; }, 20s));
  EXPECT_TRUE(processAlive(app.pid()));

  // Started again, the window comes back with a new server.
  SpawnedProcess reopen({QUILLORY_BINARY}, env);
  EXPECT_EQ(reopen.wait(30s), 0) << reopen.output();
  ASSERT_TRUE(waitUntil([&] { return shellPageLoads().size() == 4; }, 90s)) << app.output();
  EXPECT_EQ(visibleWindowsNamed("Quillory"), 1);

  // Ctrl+Q quits, and the server goes with it.
  ASSERT_EQ(
      shell("xdotool search --onlyvisible --name '^Quillory$' windowactivate --sync && xdotool key ctrl+q"),
      0);
  EXPECT_EQ(app.wait(30s), 0) << app.output();
  EXPECT_TRUE(waitUntil([&] { return servers().empty(); }, 30s));
}

// At Xft.dpi 192 GTK's units are root pixels, and with a window scale of 2 two of them
// (GDK_SCALE, as the settings daemon's Gdk/WindowScalingFactor sets it): either way the
// main window opens whole inside the work area, title bar and close button included.
TEST_F(ShellAppTest, TheWindowFitsTheWorkAreaOnScaledDesktops) {
  DesktopDpi dpi(192);
  const std::string area = commandOutput("xprop -root _NET_WORKAREA");
  int ax = 0, ay = 0, aw = 0, ah = 0;
  ASSERT_EQ(std::sscanf(area.c_str(), "_NET_WORKAREA(CARDINAL) = %d, %d, %d, %d", &ax, &ay, &aw, &ah), 4)
      << area;
  for (const char* scale : {"1", "2"}) {
    SCOPED_TRACE(std::string("GDK_SCALE=") + scale);
    std::vector<std::string> scaled = env;
    scaled.push_back(std::string("GDK_SCALE=") + scale);
    SpawnedProcess app({QUILLORY_BINARY}, scaled);
    ASSERT_TRUE(waitUntil([] { return visibleWindowsNamed("Quillory") == 1; }, 60s)) << app.output();
    auto conn = quillory::lnx::X11Connection::open();
    ASSERT_TRUE(conn) << conn.error().localizedDescription();
    std::optional<quillory::lnx::PixelRect> frame;
    // Placed once the window manager framed it; the frame is what shows.
    ASSERT_TRUE(waitUntil(
        [&] {
          for (const auto& w : quillory::lnx::listClientWindows(**conn, true))
            if (w.title == "Quillory" && w.pid == app.pid()) frame = w.frameRect;
          return frame.has_value();
        },
        20s));
    EXPECT_GE(frame->x, ax);
    EXPECT_GE(frame->y, ay);
    EXPECT_LE(frame->x + frame->width, ax + aw) << frame->width << " wide";
    EXPECT_LE(frame->y + frame->height, ay + ah) << frame->height << " high";
    pressInWindow("ctrl+q");
    EXPECT_EQ(app.wait(30s), 0) << app.output();
  }
}

// A taskbar finds the desktop entry by WM_CLASS (the entry's StartupWMClass) and draws the
// window's own icon (_NET_WM_ICON): the window carries both, the icon not blank.
TEST_F(ShellAppTest, TheWindowNamesItsDesktopEntryAndCarriesTheApplicationsIcon) {
  std::string startupClass;
  std::ifstream entry(QUILLORY_SOURCE_DIR "/data/dev.brevant.quillory.desktop");
  for (std::string line; std::getline(entry, line);)
    if (line.starts_with("StartupWMClass="))
      startupClass = line.substr(std::string("StartupWMClass=").size());
  ASSERT_FALSE(startupClass.empty());

  SpawnedProcess app({QUILLORY_BINARY}, env);
  ASSERT_TRUE(waitUntil([] { return visibleWindowsNamed("Quillory") == 1; }, 60s)) << app.output();
  std::string id = commandOutput("xdotool search --onlyvisible --name '^Quillory$' | head -n 1");
  id.erase(id.find_last_not_of('\n') + 1);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(commandOutput("xprop -id " + id + " -notype WM_CLASS"),
            "WM_CLASS = \"" + startupClass + "\", \"" + startupClass + "\"\n");

  // Width, height, then ARGB pixels, for each size; one pixel that shows is enough.
  std::istringstream icon(commandOutput("xprop -id " + id + " -notype 32c _NET_WM_ICON"));
  std::string name, equals;
  icon >> name >> equals;
  ASSERT_EQ(name, "_NET_WM_ICON") << icon.str();
  std::vector<unsigned long> values;
  for (std::string value; std::getline(icon, value, ',');) values.push_back(std::stoul(value));
  ASSERT_GE(values.size(), 3u) << icon.str();
  EXPECT_GE(values[0], 16u);
  EXPECT_GE(values.size(), 2 + values[0] * values[1]) << values[0] << " x " << values[1];
  EXPECT_TRUE(
      std::any_of(values.begin() + 2, values.end(), [](unsigned long argb) { return (argb >> 24) > 0; }));
  pressInWindow("ctrl+q");
  EXPECT_EQ(app.wait(30s), 0) << app.output();
}

// Another user listens on the development port and a server answers on the port chosen for
// the editor without knowing the launch's secret: the window shows neither, Reload goes to
// neither, and neither ever hears from the bridge.
TEST_F(ShellAppTest, AnInstalledBuildShowsNoServerButTheOneItStartedAndProved) {
  const fs::path squatterLog = fs::path(dir.path) / "squatter.jsonl";
  SpawnedProcess squatter({systemNode(), QUILLORY_SOURCE_DIR "/tests/integration/fixtures/shell-editor.mjs"},
                          {"PORT=3091", "QUILLORY_TEST_REQUEST_LOG=" + squatterLog.string()});
  ASSERT_TRUE(waitUntil([] { return shell("curl -sf http://127.0.0.1:3091/home >/dev/null") == 0; }, 30s))
      << "the development port is taken on this machine: " << squatter.output();

  std::vector<std::string> unproven = env;
  unproven.push_back("QUILLORY_TEST_NO_PROOF=1");
  SpawnedProcess app({QUILLORY_BINARY}, unproven);
  ASSERT_TRUE(waitUntil([] { return visibleWindowsNamed("Quillory") == 1; }, 60s)) << app.output();
  ASSERT_TRUE(waitUntil([&] { return std::ifstream(requestLog).peek() != EOF; }, 60s))
      << "the server is polled";
  pressInWindow("ctrl+r");  // before any page was shown
  // The readiness polls go on for half a minute; the window stays empty all along.
  std::this_thread::sleep_for(10s);
  pressInWindow("ctrl+r");
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(shellRequests(squatterLog), std::vector<std::string>{}) << "the development port is never loaded";
  EXPECT_EQ(shellRequests(requestLog), std::vector<std::string>{}) << "an unproven server is never shown";
  pressInWindow("ctrl+q");
  EXPECT_EQ(app.wait(30s), 0) << app.output();
}

}  // namespace
