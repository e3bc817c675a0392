// What a click in each mainstream toolkit is recorded as: every application starts after
// `quillory record` switched accessibility on, xdotool clicks its controls (the first
// click right after the window appears included), and the sidecar must name each control
// with its role and title, while every application keeps running.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/Geometry.hpp"
#include "support/DesktopDpi.hpp"
#include "support/ProcessTree.hpp"
#include "support/RecordingChecks.hpp"
#include "support/TestWindows.hpp"

namespace quillory::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A control to click, in root coordinates, and what the sidecar must call it. A click
// with `await` waits for that line of the application's output first (a menu's item is
// placed only once the menu opens), a `held` one keeps the button down a while, as a hand
// does. One that `mayHaveNone` may also be recorded without an element. A click into an
// application that is not on the accessibility bus is marked with its name
// (`inaccessibleApp`); every other click carries no such mark. With `frame`, the element's
// frame must be that, in points, to half a point; with `subrole`, the element's subrole
// must be that ("" for none).
struct Target {
  int x = 0, y = 0;
  std::string role, title;
  std::string await;
  bool held = false;
  bool mayHaveNone = false;
  std::string inaccessibleApp;
  std::optional<GlobalRect> frame;
  std::optional<std::string> subrole;
};

struct Launched {
  std::unique_ptr<SpawnedProcess> process;
  std::vector<Target> targets;
};

// The browsers' page (kiosk mode: the page fills the screen from its origin).
const std::string pageURL = "file://" QUILLORY_SOURCE_DIR "/tests/integration/fixtures/controls-page.html";
const std::vector<Target> pageTargets = {
    {220, 130, "AXButton", "Send Report"},
    {200, 240, "AXLink", "Read the docs"},
    {200, 340, "AXCheckBox", "Remember me"},  // the label's text
    {200, 440, "AXTextField", "Search"},      // known by its placeholder
};

// "widget NAME X Y W H" of a test application's output.
std::optional<GlobalRect> widgetRect(const std::string& output, const std::string& name) {
  auto at = output.find("widget " + name + " ");
  if (at == std::string::npos) return std::nullopt;
  int x, y, w, h;
  if (std::sscanf(output.c_str() + at, "widget %*s %d %d %d %d", &x, &y, &w, &h) != 4) return std::nullopt;
  return GlobalRect{double(x), double(y), double(w), double(h)};
}

// A click in the middle of that widget.
std::optional<Target> widget(const std::string& output, const std::string& name, int dx = 0, int dy = 0) {
  auto r = widgetRect(output, name);
  if (!r) return std::nullopt;
  return Target{dx + int(r->x + r->width / 2), dy + int(r->y + r->height / 2), "", ""};
}

bool windowTitled(const std::string& title) {
  return shell("xdotool search --onlyvisible --name '^" + title + "' >/dev/null 2>&1") == 0;
}

class ClickedElements : public ::testing::Test {
 protected:
  // Records while `launch` starts an application, clicks its targets and stops; checks
  // each click's element and that the application lives.
  void recordClicks(const std::function<std::optional<Launched>()>& launch) {
    RecordProcess rec(QUILLORY_BINARY, {"--no-system-audio", "--seconds", "600"}, recordings.path);
    ASSERT_TRUE(rec.waitUntilRecording()) << rec.err();
    auto app = launch();
    ASSERT_TRUE(app) << "the application did not start";
    for (auto t : app->targets) {
      if (!t.await.empty()) {
        auto line = app->process->waitForLine(t.await, 30s);
        ASSERT_TRUE(line) << "no \"" << t.await << "\" in: " << app->process->output();
        auto placed = widget(*line, t.await.substr(t.await.find(' ') + 1));
        ASSERT_TRUE(placed) << *line;
        t.x = placed->x, t.y = placed->y;
      }
      const std::string at = std::to_string(t.x) + " " + std::to_string(t.y);
      const std::string press = t.held ? " mousedown 1 sleep 0.5 mouseup 1" : " click 1";
      ASSERT_EQ(shell("xdotool mousemove --sync " + at + press), 0);
      std::this_thread::sleep_for(1s);
    }
    std::this_thread::sleep_for(1s);
    rec.signal(SIGINT);
    ASSERT_EQ(rec.wait(120s), 0) << rec.err();
    auto result = rec.result();
    ASSERT_TRUE(result) << rec.out() << rec.err();
    auto doc = json::parse(fileText((*result)["sidecar"].get<std::string>()), nullptr, false);
    std::vector<json> clicks;
    for (auto& e : doc["events"])
      if (e["type"] == "click") clicks.push_back(e);
    ASSERT_EQ(clicks.size(), app->targets.size()) << doc.dump(1);
    for (std::size_t i = 0; i < clicks.size(); ++i) {
      const auto& expected = app->targets[i];
      const auto& element = clicks[i]["element"];
      if (expected.mayHaveNone && element.is_null()) continue;
      if (!element.is_object()) {
        ADD_FAILURE() << "click " << i << " has no element, expected " << expected.role << " \""
                      << expected.title << "\": " << clicks[i].dump();
        continue;
      }
      EXPECT_EQ(element.value("role", "(none)"), expected.role) << "click " << i << ": " << clicks[i].dump();
      EXPECT_EQ(element.value("title", "(none)"), expected.title)
          << "click " << i << ": " << clicks[i].dump();
      if (expected.subrole) {
        EXPECT_EQ(element.value("subrole", ""), *expected.subrole)
            << "click " << i << ": " << clicks[i].dump();
      }
      if (expected.frame) {
        const auto& f = element["frame"];
        const GlobalRect& e = *expected.frame;
        for (const auto& [key, want] :
             {std::pair{"x", e.x}, {"y", e.y}, {"width", e.width}, {"height", e.height}})
          EXPECT_NEAR(f.is_object() ? f.value(key, -1.0) : -1.0, want, 0.5)
              << "click " << i << ", frame " << key << ": " << clicks[i].dump();
      }
      const auto& mark = clicks[i]["inaccessibleApp"];
      EXPECT_EQ(mark.is_object() ? mark.value("name", "(no name)") : "", expected.inaccessibleApp)
          << "click " << i << ": " << clicks[i].dump();
    }
    EXPECT_TRUE(processAlive(app->process->pid())) << "the application died while its clicks were looked up";
  }

  // A browser on the controls page; ready once its window shows the page's title. Its
  // chatter goes nowhere: unread, it would fill the pipe and stall the browser.
  std::optional<Launched> browser(const std::string& commandLine, std::vector<Target> targets = pageTargets) {
    Launched l;
    l.process = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec " + commandLine + " >/dev/null 2>&1"},
        std::vector<std::string>{"HOME=" + profile.path});
    if (!waitUntil([] { return windowTitled("Quillory Page"); }, 90s)) return std::nullopt;
    // The title shows before the page's document reaches the accessibility tree.
    std::this_thread::sleep_for(3s);
    l.targets = std::move(targets);
    return l;
  }

  TempDir recordings;
  TempDir profile;
};

TEST_F(ClickedElements, Firefox) {
  recordClicks(
      [&] { return browser("firefox-esr --no-remote --profile " + profile.path + " --kiosk " + pageURL); });
}

// Chromium 156 (Debian 12) builds no tree for the page unless told at its start, whatever
// org.a11y.Status says: it is started with its accessibility switch. It leaves a label out
// of its tree (the label's text only names the check box, whose extents are the box
// alone), so a click on the label's text lands on the page's section and is not among
// these clicks.
TEST_F(ClickedElements, Chromium) {
  recordClicks([&] {
    return browser("chromium --no-sandbox --no-first-run --disable-gpu --user-data-dir=" + profile.path +
                       " --force-renderer-accessibility --kiosk " + pageURL,
                   {pageTargets[0], pageTargets[1], pageTargets[3]});
  });
}

// Qt 5 joins the accessibility bus when the registry runs before it starts: no override.
TEST_F(ClickedElements, Qt5) {
  recordClicks([&]() -> std::optional<Launched> {
    Launched l;
    l.process = std::make_unique<SpawnedProcess>(std::vector<std::string>{
        "/usr/bin/python3", QUILLORY_SOURCE_DIR "/tests/integration/apps/qt-testapp.py", "--at", "300", "250",
        "--button", "Send Report"});
    if (!l.process->waitForLine("ready", 60s)) return std::nullopt;
    auto button = widget(l.process->output(), "button");
    if (!button) return std::nullopt;
    l.targets = {{button->x, button->y, "AXButton", "Send Report"}};
    return l;
  });
}

// The GTK 3 test application with `options`, once its window is on screen; `targets`
// picks what to click from the widgets it reports.
std::optional<Launched> gtk3App(
    std::vector<std::string> options,
    const std::function<std::optional<std::vector<Target>>(const std::string&)>& targets,
    const std::vector<std::string>& env = {}) {
  Launched l;
  options.insert(options.begin(), {QUILLORY_GTK_TESTAPP, "--at", "200", "200"});
  l.process = std::make_unique<SpawnedProcess>(options, env);
  if (!l.process->waitForLine("ready", 60s)) return std::nullopt;
  auto picked = targets(l.process->output());
  if (!picked) return std::nullopt;
  l.targets = std::move(*picked);
  return l;
}

// Qt 5's menus: its menu-bar items are menu items of a menu bar, its open menu a popup.
TEST_F(ClickedElements, Qt5OpenMenu) {
  recordClicks([&]() -> std::optional<Launched> {
    Launched l;
    l.process = std::make_unique<SpawnedProcess>(std::vector<std::string>{
        "/usr/bin/python3", QUILLORY_SOURCE_DIR "/tests/integration/apps/qt-testapp.py", "--at", "300", "250",
        "--menu"});
    if (!l.process->waitForLine("ready", 60s)) return std::nullopt;
    auto menu = widget(l.process->output(), "menu");
    if (!menu) return std::nullopt;
    Target item{0, 0, "AXMenuItem", "Open Recent", "widget menuitem"};
    item.held = true;
    l.targets = {{menu->x, menu->y, "AXMenuBarItem", "File"}, item};
    return l;
  });
}

TEST_F(ClickedElements, Gtk3) {
  recordClicks([] {
    return gtk3App({"--button", "Send Report", "--widgets", "3"},
                   [](const std::string& out) -> std::optional<std::vector<Target>> {
                     auto button = widget(out, "button"), check = widget(out, "item1");
                     if (!button || !check) return std::nullopt;
                     return std::vector<Target>{{button->x, button->y, "AXButton", "Send Report"},
                                                {check->x, check->y, "AXCheckBox", "Item 1"}};
                   });
  });
}

// At Xft.dpi 192 GTK 3 answers the accessibility bus in root pixels, two to a point, and
// with a window scale of 2 as well (GDK_SCALE, as the settings daemon's
// Gdk/WindowScalingFactor sets it) in pixels of its own, one to a point: a click names
// the control under it, with the control's frame in points, either way.
TEST_F(ClickedElements, Gtk3OnScaledDesktops) {
  struct Setting {
    const char* name;
    std::vector<std::string> env;
  };
  const Setting settings[] = {{"Xft.dpi 192", {}}, {"Xft.dpi 192 and window scale 2", {"GDK_SCALE=2"}}};
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    DesktopDpi dpi(192);
    recordClicks([&] {
      return gtk3App(
          {"--button", "Send Report", "--widgets", "3"},
          [](const std::string& out) -> std::optional<std::vector<Target>> {
            std::vector<Target> clicks;
            for (const auto& [name, role, title] : {std::tuple{"button", "AXButton", "Send Report"},
                                                    std::tuple{"item1", "AXCheckBox", "Item 1"}}) {
              auto r = widgetRect(out, name);
              if (!r) return std::nullopt;
              Target t{int(r->x + r->width / 2), int(r->y + r->height / 2), role, title};
              t.frame = GlobalRect{r->x / 2, r->y / 2, r->width / 2, r->height / 2};
              clicks.push_back(t);
            }
            return clicks;
          },
          setting.env);
    });
  }
}

// The sidecar names what was under the pointer when it went down: a button that
// renames itself when clicked is recorded under the name it had then.
TEST_F(ClickedElements, Gtk3ControlRenamedByItsClick) {
  recordClicks([] {
    return gtk3App({"--button", "Play", "--relabel", "Pause"},
                   [](const std::string& out) -> std::optional<std::vector<Target>> {
                     auto button = widget(out, "button");
                     if (!button) return std::nullopt;
                     return std::vector<Target>{{button->x, button->y, "AXButton", "Play", "", true},
                                                {button->x, button->y, "AXButton", "Pause", "", true}};
                   });
  });
}

// A dialog closed by its Close button: the release destroys it before the lookup reaches
// the application. The click names the dialog's button or nothing, never the control of
// the window behind the dialog.
TEST_F(ClickedElements, Gtk3DialogClosedByTheClick) {
  recordClicks([] {
    return gtk3App({"--button", "Preferences", "--dialog", "--widgets", "24"},
                   [](const std::string& out) -> std::optional<std::vector<Target>> {
                     auto button = widget(out, "button");
                     if (!button) return std::nullopt;
                     Target close{0, 0, "AXButton", "Close", "widget dialogclose"};
                     close.mayHaveNone = true;
                     return std::vector<Target>{{button->x, button->y, "AXButton", "Preferences"}, close};
                   });
  });
}

// A settings dialog: a tab is a radio button that says it is a tab, a toggle button a check
// box that says it is a toggle, a check box just a check box.
TEST_F(ClickedElements, Gtk3PreferencesDialog) {
  recordClicks([] {
    return gtk3App({"--preferences"}, [](const std::string& out) -> std::optional<std::vector<Target>> {
      auto tab = widget(out, "tab"), apply = widget(out, "button");
      if (!tab || !apply) return std::nullopt;
      Target editor{tab->x, tab->y, "AXRadioButton", "Editor"};
      editor.subrole = "AXTabButton";
      Target check{0, 0, "AXCheckBox", "Show line numbers", "widget check"};
      check.subrole = "";
      Target toggle{0, 0, "AXCheckBox", "Word Wrap", "widget toggle"};
      toggle.subrole = "AXToggle";
      return std::vector<Target>{editor, check, toggle, {apply->x, apply->y, "AXButton", "Apply"}};
    });
  });
}

// The GTK 3 application's "File" menu opened by a click, then `item` ("Open Recent")
// clicked in it.
std::optional<Launched> gtk3MenuApp(Target item) {
  item.role = "AXMenuItem", item.title = "Open Recent", item.await = "widget menuitem";
  return gtk3App({"--menu", "--widgets", "3"},
                 [&](const std::string& out) -> std::optional<std::vector<Target>> {
                   auto menu = widget(out, "menu");
                   if (!menu) return std::nullopt;
                   return std::vector<Target>{{menu->x, menu->y, "AXMenuBarItem", "File"}, item};
                 });
}

// A click into an open menu names the menu's item, not the window under the menu.
TEST_F(ClickedElements, Gtk3OpenMenu) {
  recordClicks([] { return gtk3MenuApp(Target{.held = true}); });
}

// A quick click into a menu: the release closes the menu before the lookup reaches the
// application. The window under the press is the menu's, so the click names the item or
// nothing, never the button the menu covered.
TEST_F(ClickedElements, Gtk3MenuClosedByTheClick) {
  recordClicks([] { return gtk3MenuApp(Target{.mayHaveNone = true}); });
}

// The GTK 4 test application with `options`, once its window is on screen; `targets`
// picks what to click from its output and its window's origin (it reports its widgets
// relative to its window).
std::optional<Launched> gtk4App(
    std::vector<std::string> options,
    const std::function<std::optional<std::vector<Target>>(const std::string&, int, int)>& targets) {
  Launched l;
  options.insert(options.begin(),
                 {"/usr/bin/python3", QUILLORY_SOURCE_DIR "/tests/integration/apps/gtk4-testapp.py"});
  l.process = std::make_unique<SpawnedProcess>(options);
  auto ready = l.process->waitForLine("ready", 60s);
  if (!ready) return std::nullopt;
  unsigned long xid = 0;
  int pid = 0;
  if (std::sscanf(ready->c_str() + ready->find("ready"), "ready %d %lu", &pid, &xid) != 2)
    return std::nullopt;
  const auto info = commandOutput("xwininfo -id " + std::to_string(xid));
  auto at = info.find("Absolute upper-left X:");
  auto atY = info.find("Absolute upper-left Y:");
  if (at == std::string::npos || atY == std::string::npos) return std::nullopt;
  auto picked =
      targets(l.process->output(), std::atoi(info.c_str() + at + 22), std::atoi(info.c_str() + atY + 22));
  if (!picked) return std::nullopt;
  l.targets = std::move(*picked);
  return l;
}

// GTK 4 speaks positions relative to its window.
TEST_F(ClickedElements, Gtk4) {
  recordClicks([] {
    return gtk4App({}, [](const std::string& out, int ox, int oy) -> std::optional<std::vector<Target>> {
      auto button = widget(out, "button", ox, oy), check = widget(out, "check", ox, oy),
           entry = widget(out, "entry", ox, oy);
      if (!button || !check || !entry) return std::nullopt;
      return std::vector<Target>{{button->x, button->y, "AXButton", "Send Report"},
                                 {check->x, check->y, "AXCheckBox", "Remember me"},
                                 {entry->x, entry->y, "AXTextField", "Search"}};
    });
  });
}

// GTK 4's open menu is a popover in a popup window of its own, whose items GTK reports
// where they lie in that window, counted from the menu-bar item it hangs from.
TEST_F(ClickedElements, Gtk4OpenMenu) {
  recordClicks([] {
    return gtk4App({"--menu"},
                   [](const std::string& out, int ox, int oy) -> std::optional<std::vector<Target>> {
                     auto menu = widget(out, "menu", ox, oy);
                     if (!menu) return std::nullopt;
                     Target item{0, 0, "AXMenuItem", "Open Recent", "widget menuitem"};
                     item.held = true;
                     return std::vector<Target>{{menu->x, menu->y, "AXMenuBarItem", "File"}, item};
                   });
  });
}

// A window of a process that never joins the accessibility bus is the click's element, and
// the click names its application as the desktop does (the window's class, "Plain Window",
// not its instance), so the editor can ask the user to restart it.
TEST_F(ClickedElements, WindowOfAnApplicationNotOnTheBus) {
  recordClicks([]() -> std::optional<Launched> {
    Launched l;
    l.process = std::make_unique<SpawnedProcess>(
        std::vector<std::string>{QUILLORY_PLAIN_X_WINDOW, "--at", "250", "200"});
    auto ready = l.process->waitForLine("ready", 60s);
    if (!ready) return std::nullopt;
    auto window = widget(l.process->output(), "window");
    if (!window) return std::nullopt;
    Target t{window->x, window->y, "AXWindow", "Plain Window"};
    t.inaccessibleApp = "Plain Window";
    l.targets = {t};
    return l;
  });
}

}  // namespace
}  // namespace quillory::testing
