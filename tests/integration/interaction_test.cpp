// Interaction capture against real components: GTK 3 and Qt 5 applications answering
// AT-SPI, XInput 2 events made by xdotool through XTEST, and openbox's _NET_ACTIVE_WINDOW.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "events/AXInspector.hpp"
#include "events/EventCollector.hpp"
#include "platform/InputMonitor.hpp"
#include "platform/linux/LinuxPlatform.hpp"
#include "support/ProcessTree.hpp"
#include "support/TestWindows.hpp"

// Last: Xlib's macros (None, Bool, Status) clash with identifiers of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace quillory;
using namespace quillory::testing;
using namespace std::chrono_literals;

namespace {

// Desktop entries of the test applications live in a data folder of the test's own, set
// before anything reads the XDG folders (GLib keeps the first answer).
std::string dataHome() {
  static const std::string path = [] {
    char pattern[] = "/tmp/quillory-interaction-data.XXXXXX";
    std::string p = mkdtemp(pattern) ? pattern : "/tmp";
    ::setenv("XDG_DATA_HOME", p.c_str(), 1);
    return p;
  }();
  return path;
}
const std::string dataHomeAtStart = dataHome();

// Everything a child prints until it ends.
std::string allOutput(SpawnedProcess& p) {
  p.waitForLine("\x01 never printed", 30s);
  return p.output();
}

std::string xdo(int x, int y, const std::string& then) {
  return "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " " + then;
}

// One running copy of a test application and where its button is.
struct TestApp {
  std::unique_ptr<SpawnedProcess> process;
  pid_t pid = 0;
  unsigned long window = 0;
  int bx = 0, by = 0, bw = 0, bh = 0;
  int centerX() const { return bx + bw / 2; }
  int centerY() const { return by + bh / 2; }
};

// Starts a test application that prints "widget button X Y W H" and "ready PID XID".
std::unique_ptr<TestApp> launch(std::vector<std::string> argv, const std::vector<std::string>& extraArgs,
                                const std::vector<std::string>& env = {}) {
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  auto app = std::make_unique<TestApp>();
  app->process = std::make_unique<SpawnedProcess>(argv, env);
  auto ready = app->process->waitForLine("ready", 30s);
  if (!ready) return nullptr;
  std::istringstream readyLine(ready->substr(ready->find("ready")));
  std::string word;
  readyLine >> word >> app->pid >> app->window;
  std::istringstream widget(app->process->output().substr(app->process->output().find("widget button")));
  widget >> word >> word >> app->bx >> app->by >> app->bw >> app->bh;
  return app;
}

std::unique_ptr<TestApp> launchApp(const std::vector<std::string>& extraArgs = {}) {
  return launch({QUILLORY_GTK_TESTAPP}, extraArgs);
}

// The Qt 5 test application (PyQt5 from the system's Python). Told to join the
// accessibility bus whatever the bus says: Qt 5 otherwise joins only when assistive
// technologies were enabled before it started.
std::unique_ptr<TestApp> launchQtApp(const std::vector<std::string>& extraArgs) {
  return launch({"/usr/bin/python3", QUILLORY_SOURCE_DIR "/tests/integration/apps/qt-testapp.py"}, extraArgs,
                {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
}

// The collector on the real Linux platform, collecting until stop.
struct InteractionTest : ::testing::Test {
  Platform platform = lnx::makeLinuxPlatform();
  std::shared_ptr<EventCollector> collector;

  // Waits until a launched test application answers on the accessibility bus: an
  // application registers there on its own schedule, and its first answers can be seconds
  // late while its toolkit bridge settles.
  std::unique_ptr<TestApp> accessible(std::unique_ptr<TestApp> app) {
    if (!app) return nullptr;
    const Point center{double(app->centerX()), double(app->centerY())};
    bool answers = waitUntil(
        [&] {
          auto e = AXInspector::elementAt(*platform.accessibility, center);
          return (e && e->role == "AXButton" && e->frame) || !processAlive(app->pid);
        },
        30s);
    EXPECT_TRUE(processAlive(app->pid)) << "the application died answering: " << app->process->output();
    if (!answers || !processAlive(app->pid)) return nullptr;
    // The first press a fresh GTK application handles can hold up its accessibility
    // answers for seconds on a loaded machine (its bridge settles then); press once
    // beside the button, before anything is collected.
    shell(xdo(app->bx - 6, app->by - 6, "click 1"));
    runFor(1s);
    return app;
  }

  std::unique_ptr<TestApp> launchAccessibleApp(const std::vector<std::string>& args) {
    return accessible(launchApp(args));
  }

  void startCollecting() {
    collector = EventCollector::create(EventCollector::dependencies(platform));
    collector->start();
    // The reader thread selects its events during start: a round trip later they flow.
    runFor(300ms);
  }
  // Collects while xdotool moves to (x, y) and presses; the clicks collected.
  std::vector<EventCollector::Collected::Click> clicksOf(int x, int y, const std::string& press) {
    startCollecting();
    EXPECT_EQ(shell(xdo(x, y, press)), 0);
    waitForEntries(1);
    settle();
    return only<EventCollector::Collected::Click>(collector->stop());
  }
  void waitForEntries(std::size_t n) {
    EXPECT_TRUE(runMainLoopUntil(
        *platform.mainQueue, [&] { return collector->entryCount() >= n; }, 20s))
        << "collected " << collector->entryCount() << " of " << n;
  }
  void runFor(std::chrono::milliseconds d) {
    runMainLoopUntil(
        *platform.mainQueue, [] { return false; }, d);
  }
  // Lets in-flight events reach the main thread before a stop.
  void settle() { runFor(500ms); }

  template <class Case>
  static std::vector<Case> only(const std::vector<EventCollector::Entry>& entries) {
    std::vector<Case> out;
    for (const auto& e : entries)
      if (auto c = std::get_if<Case>(&e.event.value)) out.push_back(*c);
    return out;
  }
};

}  // namespace

namespace quillory {
void PrintTo(const AppRef& a, std::ostream* os) { *os << a.bundleId << " / " << a.name << " / " << a.pid; }
}  // namespace quillory

namespace {

using Click = EventCollector::Collected::Click;
using Scroll = EventCollector::Collected::Scroll;
using AppSwitch = EventCollector::Collected::AppSwitch;

}  // namespace

TEST_F(InteractionTest, AClickOnAGtkButtonCarriesTheButton) {
  auto app = launchAccessibleApp({"--at", "200", "200", "--button", "Save Draft"});
  ASSERT_TRUE(app);
  auto clicks = clicksOf(app->centerX(), app->centerY(), "click 1");
  ASSERT_EQ(clicks.size(), 1u);
  const auto& click = clicks[0];
  EXPECT_EQ(click.button, ClickEvent::Button::left);
  EXPECT_EQ(click.clickCount, 1);
  EXPECT_EQ(click.point, (Point{double(app->centerX()), double(app->centerY())}));
  ASSERT_TRUE(click.element);
  EXPECT_EQ(click.element->role, "AXButton");
  EXPECT_EQ(click.element->title, "Save Draft");
  ASSERT_TRUE(click.element->frame);
  const GlobalRect f = *click.element->frame;
  EXPECT_TRUE(f.x <= click.point.x && click.point.x < f.x + f.width && f.y <= click.point.y &&
              click.point.y < f.y + f.height)
      << f.x << "," << f.y << " " << f.width << "x" << f.height;
  ASSERT_TRUE(click.element->path);
  EXPECT_EQ(click.element->path->front().role, "AXWindow");
  EXPECT_TRUE(app->process->waitForLine("clicked", 5s));  // the click went through to the app
}

// Qt 5.15 and 6.4 crash when asked for all of an accessible's properties at once: the
// lookup must leave the application running and still name its button.
TEST_F(InteractionTest, AClickOnAQtButtonCarriesTheButtonAndTheApplicationLives) {
  auto app = accessible(launchQtApp({"--at", "300", "250", "--button", "Send Report"}));
  ASSERT_TRUE(app);
  auto clicks = clicksOf(app->centerX(), app->centerY(), "click 1");
  ASSERT_EQ(clicks.size(), 1u);
  ASSERT_TRUE(clicks[0].element);
  EXPECT_EQ(clicks[0].element->role, "AXButton");
  EXPECT_EQ(clicks[0].element->title, "Send Report");
  ASSERT_TRUE(clicks[0].element->frame);
  const GlobalRect f = *clicks[0].element->frame;
  EXPECT_EQ(f, (GlobalRect{double(app->bx), double(app->by), double(app->bw), double(app->bh)}));
  EXPECT_TRUE(app->process->waitForLine("clicked", 5s));
  EXPECT_TRUE(processAlive(app->pid));
}

// A window whose process is not on the accessibility bus is the element itself: the user
// can tell which window was clicked, and the button under it is never named.
TEST_F(InteractionTest, AWindowThatIsNotAccessibleIsTheElementAndHidesTheButtonUnderIt) {
  auto app = launchAccessibleApp({"--at", "300", "300"});
  ASSERT_TRUE(app);
  // An Xlib window (no accessibility at all) right over the button.
  auto cover =
      spawnPainter({.title = "Cover", .x = app->bx - 20, .y = app->by - 40, .width = 300, .height = 200});
  ASSERT_TRUE(cover);
  ASSERT_EQ(shell("xdotool windowraise " + std::to_string(cover->window())), 0);
  auto clicks = clicksOf(app->centerX(), app->centerY(), "click 3");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].button, ClickEvent::Button::right);
  ASSERT_TRUE(clicks[0].element);
  EXPECT_EQ(clicks[0].element->role, "AXWindow");
  EXPECT_EQ(clicks[0].element->title, "Cover");

  SpawnedProcess inspect(
      {QUILLORY_BINARY, "inspect", std::to_string(app->centerX()), std::to_string(app->centerY())});
  auto json = nlohmann::json::parse(allOutput(inspect), nullptr, false);
  EXPECT_EQ(inspect.wait(30s), 0);
  EXPECT_EQ(json.value("title", ""), "Cover");
  EXPECT_EQ(json.value("role", ""), "AXWindow");
}

TEST_F(InteractionTest, ADoubleClickCountsOneThenTwo) {
  auto app = launchApp({"--at", "200", "200"});
  ASSERT_TRUE(app);
  startCollecting();
  ASSERT_EQ(shell(xdo(app->centerX(), app->centerY(), "click --repeat 2 --delay 120 1")), 0);
  // Far from the first two: a new single click, whatever the time.
  ASSERT_EQ(shell(xdo(app->centerX() + 30, app->centerY() + 30, "click 1")), 0);
  waitForEntries(3);
  settle();
  auto clicks = only<Click>(collector->stop());
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(clicks[0].clickCount, 1);
  EXPECT_EQ(clicks[1].clickCount, 2);
  EXPECT_EQ(clicks[2].clickCount, 1);
}

TEST_F(InteractionTest, WheelTicksWithPausesGiveOneEntryPerBurst) {
  auto app = launchApp({"--at", "200", "200"});
  ASSERT_TRUE(app);
  startCollecting();
  ASSERT_EQ(shell(xdo(app->centerX(), app->centerY(), "click --repeat 4 --delay 50 4")), 0);
  // Handlers stamp events when the main loop runs them: keep it running through the pauses.
  runFor(1500ms);
  ASSERT_EQ(shell("xdotool click --repeat 3 --delay 50 5"), 0);
  runFor(1500ms);
  ASSERT_EQ(shell("xdotool click 6"), 0);
  waitForEntries(3);
  settle();
  auto scrolls = only<Scroll>(collector->stop());
  ASSERT_EQ(scrolls.size(), 3u);
  EXPECT_EQ(scrolls[0], (Scroll{{double(app->centerX()), double(app->centerY())}, 0, 1}));
  EXPECT_EQ(scrolls[1].deltaY, -1);
  EXPECT_EQ(scrolls[2].deltaX, 1);
  EXPECT_EQ(scrolls[2].deltaY, 0);
}

TEST_F(InteractionTest, EachPhysicalEventReachesTheMonitorsOnceLocalOrGlobal) {
  auto app = launchApp({"--at", "100", "100"});
  ASSERT_TRUE(app);
  // A window of this very process: its events are "local".
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  Window own = XCreateSimpleWindow(d, DefaultRootWindow(d), 900, 500, 200, 150, 0, 0, 0x3366cc);
  XStoreName(d, own, "own window");
  XMapRaised(d, own);
  XSync(d, False);
  ASSERT_TRUE(waitUntil([&] { return shell("xdotool search --name '^own window$' >/dev/null") == 0; }, 10s));
  ::usleep(300 * 1000);
  XWindowAttributes a;
  Window child;
  int ox = 0, oy = 0;
  XGetWindowAttributes(d, own, &a);
  XTranslateCoordinates(d, own, DefaultRootWindow(d), 0, 0, &ox, &oy, &child);

  int globalClicks = 0, localClicks = 0, globalScrolls = 0, localScrolls = 0;
  auto& input = *platform.inputMonitor;
  auto g1 = input.addGlobalMonitor(InputMonitor::mouseDownMask,
                                   [&](const InputMonitor::Event&) { ++globalClicks; });
  auto l1 = input.addLocalMonitor(InputMonitor::mouseDownMask, [&](const InputMonitor::Event& e) {
    ++localClicks;
    return std::optional(e);
  });
  auto g2 = input.addGlobalMonitor(InputMonitor::scrollWheelMask,
                                   [&](const InputMonitor::Event&) { ++globalScrolls; });
  auto l2 = input.addLocalMonitor(InputMonitor::scrollWheelMask, [&](const InputMonitor::Event& e) {
    ++localScrolls;
    return std::optional(e);
  });
  ASSERT_TRUE(g1 && l1 && g2 && l2);
  runFor(300ms);

  ASSERT_EQ(shell(xdo(app->centerX(), app->centerY(), "click 1 click 4 click 5")), 0);
  ASSERT_EQ(shell(xdo(ox + 50, oy + 50, "click 2 click 4")), 0);
  EXPECT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return globalClicks + localClicks + globalScrolls + localScrolls >= 5; },
      20s));
  runFor(700ms);  // nothing more may come
  EXPECT_EQ(globalClicks, 1);
  EXPECT_EQ(globalScrolls, 2);  // each wheel tick once, not again as smooth scrolling
  EXPECT_EQ(localClicks, 1);
  EXPECT_EQ(localScrolls, 1);

  for (auto t : {g1, l1, g2, l2}) input.removeMonitor(*t);
  ASSERT_EQ(shell(xdo(app->centerX(), app->centerY(), "click 1")), 0);
  runFor(700ms);
  EXPECT_EQ(globalClicks, 1);  // removed monitors stay silent
  XDestroyWindow(d, own);
  XCloseDisplay(d);
}

// A click whose release closes the popup it pressed into (a menu item) may be handled after
// the popup is gone; the press still names the popup, not the window that was under it.
// The server grab makes that order certain: the press, the popup's unmapping and the release
// all happen before the monitor can ask the server anything.
TEST_F(InteractionTest, APressIntoAPopupThatTheClickClosedNamesThePopup) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  const Window root = DefaultRootWindow(d);
  // Both placed where they ask to be, as menus are: the window manager leaves them alone.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  auto window = [&](int x, int y, int width, int height) {
    return XCreateWindow(d, root, x, y, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect, &attributes);
  };
  Window below = window(300, 300, 400, 300), popup = window(350, 350, 200, 100);
  XMapRaised(d, below);
  XMapRaised(d, popup);
  XSync(d, False);
  runFor(500ms);

  std::vector<std::optional<std::uint64_t>> pressed;
  // Whichever window a press names, one of the two monitors hears it.
  auto local =
      platform.inputMonitor->addLocalMonitor(InputMonitor::mouseDownMask, [&](const InputMonitor::Event& e) {
        pressed.push_back(e.window);
        return std::optional(e);
      });
  auto global = platform.inputMonitor->addGlobalMonitor(
      InputMonitor::mouseDownMask, [&](const InputMonitor::Event& e) { pressed.push_back(e.window); });
  ASSERT_TRUE(local && global);
  runFor(300ms);
  XTestFakeMotionEvent(d, -1, 400, 400, 0);
  XSync(d, False);
  XGrabServer(d);
  XTestFakeButtonEvent(d, 1, True, 0);
  XUnmapWindow(d, popup);
  XTestFakeButtonEvent(d, 1, False, 0);
  XUngrabServer(d);
  XSync(d, False);
  EXPECT_TRUE(runMainLoopUntil(
      *platform.mainQueue, [&] { return !pressed.empty(); }, 20s));
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0], std::optional<std::uint64_t>(popup)) << "below is " << below;
  for (auto t : {local, global}) platform.inputMonitor->removeMonitor(*t);
  XDestroyWindow(d, popup);
  XDestroyWindow(d, below);
  XCloseDisplay(d);
}

TEST_F(InteractionTest, ActivatingAnotherApplicationIsAnAppSwitchWithNamesAndPids) {
  // One application with a desktop entry (found by its StartupWMClass), one without.
  std::filesystem::create_directories(dataHome() + "/applications");
  std::ofstream(dataHome() + "/applications/dev.brevant.QuilloryTestAlpha.desktop")
      << "[Desktop Entry]\nType=Application\nName=Alpha Test\nExec=true\nStartupWMClass=Qtestalpha\n";
  auto alpha = launchApp({"--class", "Qtestalpha", "--title", "Alpha", "--at", "100", "100"});
  auto beta = launchApp({"--class", "Qtestbeta", "--title", "Beta", "--at", "700", "300"});
  ASSERT_TRUE(alpha && beta);
  ASSERT_EQ(shell("xdotool windowactivate --sync " + std::to_string(beta->window)), 0);

  startCollecting();
  ASSERT_EQ(shell("xdotool windowactivate --sync " + std::to_string(alpha->window)), 0);
  waitForEntries(1);
  ASSERT_EQ(shell("xdotool windowactivate --sync " + std::to_string(beta->window)), 0);
  waitForEntries(2);
  settle();
  auto switches = only<AppSwitch>(collector->stop());
  const AppRef alphaRef{"dev.brevant.QuilloryTestAlpha", "Alpha Test", alpha->pid};
  const AppRef betaRef{"Qtestbeta", "Qtestbeta", beta->pid};
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0].from, betaRef);
  EXPECT_EQ(switches[0].to, alphaRef);
  EXPECT_EQ(switches[1].from, alphaRef);
  EXPECT_EQ(switches[1].to, betaRef);
}

TEST_F(InteractionTest, InspectPrintsTheButtonAsTheSidecarWritesIt) {
  auto app = launchAccessibleApp({"--at", "400", "150", "--button", "Inspect Me"});
  ASSERT_TRUE(app);
  SpawnedProcess inspect(
      {QUILLORY_BINARY, "inspect", std::to_string(app->centerX()), std::to_string(app->centerY())});
  const std::string output = allOutput(inspect);
  ASSERT_EQ(inspect.wait(30s), 0);
  auto json = nlohmann::json::parse(output, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << output;
  EXPECT_EQ(json["role"], "AXButton");
  EXPECT_EQ(json["title"], "Inspect Me");
  EXPECT_EQ(json["frame"]["x"], app->bx);
  EXPECT_EQ(json["frame"]["width"], app->bw);
  EXPECT_FALSE(json.contains("value"));

  SpawnedProcess bad({QUILLORY_BINARY, "inspect", "12", "north"});
  allOutput(bad);
  EXPECT_EQ(bad.wait(30s), 64);
}
