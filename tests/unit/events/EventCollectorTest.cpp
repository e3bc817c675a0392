/*
 * Unit tests for EventCollector, driven through fakes for accessibility, input monitoring and the
 * workspace, a real HostedMenus, a virtual clock and manually run queues. Each test builds a
 * collector with make(), starts it, emits events, and calls stop(), which returns the entries,
 * each an event with its wall date. Element lookups run on the serial queue labelled axQueueLabel,
 * either at once or when the test drains it, so entryCount shows what has been appended so far.
 * The tests cover click fields, scroll bursts, app-switch chaining, access prompting, refused or
 * abandoned monitors, looking up in the window pressed into, retrying window-only answers, and
 * dropping presses that belong to the status item's menu.
 */
#include <gtest/gtest.h>

#include "events/EventCollector.hpp"
#include "fakes/FakeInteraction.hpp"
#include "fakes/Fakes.hpp"
#include "platform/HostedMenus.hpp"

using namespace quillory;
using namespace std::chrono_literals;
using fakes::FakeAccessibility;
using fakes::FakeInputMonitor;
using fakes::FakeWorkspace;
using Type = InputMonitor::EventType;
using Collected = EventCollector::Collected;

namespace {

struct CollectorTest : ::testing::Test {
  fakes::FakePlatformCore core;
  std::shared_ptr<FakeAccessibility> ax = std::make_shared<FakeAccessibility>();
  std::shared_ptr<FakeInputMonitor> input = std::make_shared<FakeInputMonitor>();
  std::shared_ptr<FakeWorkspace> workspace = std::make_shared<FakeWorkspace>();
  // Shared with the collector, so the test can report the menu opening, being chosen and closing
  // directly.
  std::shared_ptr<HostedMenus> menus = std::make_shared<HostedMenus>();
  // The default hit target. make() points ax->hit at it, so a test that wants no hit must clear it
  // after calling make().
  FakeAccessibility::NodeRef button = FakeAccessibility::node("AXButton", "OK");
  std::shared_ptr<EventCollector> collector;

  // immediate: lookups run at once instead of waiting for the test to run the queue
  std::shared_ptr<EventCollector> make(bool immediateLookups = true) {
    // queues(immediateLookups) decides whether lookups posted to the serial queues run at once or
    // wait for runAll.
    EventCollector::Dependencies p{core.mainQueue, core.clock, core.queues(immediateLookups)};
    p.accessibility = ax;
    p.inputMonitor = input;
    p.workspace = workspace;
    p.hostedMenus = menus;
    ax->hit = button;
    // Each call replaces the fixture's collector. A test that calls make() again starts from a
    // fresh collector but keeps the same fakes and their state.
    collector = EventCollector::create(p);
    return collector;
  }
  // Only meaningful after make() has created the collector, whose lookup queue carries this label.
  fakes::ManualSerialQueue& axQueue() { return *core.serialQueues.at(EventCollector::axQueueLabel); }
  WallTime now() const { return core.clock->wallNow(); }
  MonoTime monotonicNow() const { return core.clock->monotonicNow(); }
  // A left click at (x, 0), read by the backend `ago` before it is handled.
  void clickAt(double x, std::chrono::milliseconds ago = 0ms) {
    auto e = FakeInputMonitor::click(Type::leftMouseDown, x, 0);
    e.time = monotonicNow() - ago;
    input->emit(e);
  }
  // Keeps the x of click entries only and skips every other kind of entry.
  std::vector<double> clickedXs(const std::vector<EventCollector::Entry>& entries) {
    std::vector<double> xs;
    for (const auto& e : entries)
      if (auto c = e.event.asClick()) xs.push_back(c->point.x);
    return xs;
  }
};

}  // namespace

// Reported counts 0 and 1 both give 1, 2 gives 2, and a right press keeps 3. A count below 1 is
// raised to 1.
TEST_F(CollectorTest, ClicksCarryButtonClickCountPointAndElement) {
  struct Case {
    Type type;
    std::int64_t reported;
    ClickEvent::Button button;
    std::int64_t clickCount;
  };
  const Case cases[] = {
      {Type::leftMouseDown, 0, ClickEvent::Button::left, 1},
      {Type::leftMouseDown, 1, ClickEvent::Button::left, 1},
      {Type::leftMouseDown, 2, ClickEvent::Button::left, 2},
      {Type::rightMouseDown, 3, ClickEvent::Button::right, 3},
      {Type::otherMouseDown, 1, ClickEvent::Button::other, 1},
  };
  make()->start();
  // Every press is at (10, 20) and hits the fixture's button, so each entry carries the same point
  // and element.
  for (const auto& c : cases) input->emit(FakeInputMonitor::click(c.type, 10, 20, c.reported));
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto* click = entries[i].event.asClick();
    ASSERT_TRUE(click);
    EXPECT_EQ(click->button, cases[i].button) << i;
    EXPECT_EQ(click->clickCount, cases[i].clickCount) << i;
    EXPECT_EQ(click->point, (Point{10, 20}));
    ASSERT_TRUE(click->element);
    EXPECT_EQ(click->element->title, "OK");
  }
}

TEST_F(CollectorTest, EventsWithoutLocationHappenAtTheOrigin) {
  make()->start();
  auto e = FakeInputMonitor::click(Type::leftMouseDown, 5, 5);
  // Without a location, both the recorded point and the point asked of accessibility become (0,
  // 0).
  e.location.reset();
  input->emit(e);
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event.asClick()->point, (Point{0, 0}));
  EXPECT_EQ(ax->positionsAsked().at(0), (std::pair<float, float>{0, 0}));
}

// The first burst runs for i = 0..187 (187 × 16 = 2992 ms). The second starts at 3992 ms, 1000 ms
// after the last event and well past the gap. Each burst keeps only its first event's position and
// amounts, dated at that event.
TEST_F(CollectorTest, AScrollBurstGivesOneEntryWithItsFirstEventsAmounts) {
  make()->start();
  std::vector<FakeInputMonitor::Scripted> script;
  // every 16 ms for three seconds, a pause of one second, then more scrolling
  for (int i = 0; i * 16 < 3000; ++i)
    script.push_back(
        {std::chrono::milliseconds(i * 16), FakeInputMonitor::scroll(100 + i, 50, 0, i == 0 ? 3 : 1)});
  for (int i = 0; i < 10; ++i)
    script.push_back({std::chrono::milliseconds(2992 + 1000 + i * 16),
                      FakeInputMonitor::scroll(300 + i, 60, i == 0 ? -2 : -9, 0)});
  // The script is scheduled on the main queue relative to now. advance(10s) then runs it all on
  // the virtual clock.
  input->play(*core.mainQueue, script);
  const WallTime t0 = now();
  core.mainQueue->advance(10s);
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].event, Collected::scroll({100, 50}, 0, 3));
  EXPECT_EQ(entries[0].date, t0);
  EXPECT_EQ(entries[1].event, Collected::scroll({300, 60}, -2, 0));
  EXPECT_EQ(entries[1].date, t0 + 3992ms);
}

// Events 600 ms apart stay in one burst, and 600 ms plus 1 µs starts a second. At
// 0/500/1000/1500/2000 every step is within the gap of the previous event, so one entry results
// although 2000 ms separates the ends. 1101 is 601 ms after 500, so it starts a second burst.
TEST_F(CollectorTest, ANewBurstNeedsStrictlyMoreThanTheGapSinceTheLastScrollRecordedOrNot) {
  struct Case {
    std::vector<std::chrono::nanoseconds> at;
    std::size_t entries;
  };
  const Case cases[] = {
      {{0ms, 600ms}, 1},
      {{0ms, 600ms + 1us}, 2},
      {{0ms, 500ms, 1000ms, 1500ms, 2000ms}, 1},  // the pause counts from the last event, recorded or not
      {{0ms, 500ms, 1101ms}, 2},
  };
  for (const auto& c : cases) {
    // A new collector per case, so each case counts its own bursts.
    make()->start();
    std::vector<FakeInputMonitor::Scripted> script;
    for (auto t : c.at) script.push_back({t, FakeInputMonitor::scroll(1, 1, 0, 1)});
    input->play(*core.mainQueue, script);
    core.mainQueue->advance(5s);
    EXPECT_EQ(collector->stop().size(), c.entries)
        << c.at.size() << " events, last at " << c.at.back().count();
  }
}

// The chain starts from A, the frontmost application at start: A→B, the empty notice is skipped,
// then B→A. An application with empty identifier and name becomes "unknown"/"Unknown" and keeps
// its pid.
TEST_F(CollectorTest, AppSwitchesChainFromTheFrontmostApplicationAtStart) {
  auto a = FakeWorkspace::app("org.example.A", "A", 11);
  auto b = FakeWorkspace::app("org.example.B", "B", 22);
  workspace->frontmost = a;
  make()->start();
  workspace->activate(b);
  workspace->activate(std::nullopt);  // a notice without an application is ignored
  workspace->activate(a);
  workspace->activate(FakeWorkspace::app("", "", 33));
  auto entries = collector->stop();
  const AppRef A{"org.example.A", "A", 11}, B{"org.example.B", "B", 22}, nameless{"unknown", "Unknown", 33};
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].event, Collected::appSwitch(A, B));
  EXPECT_EQ(entries[1].event, Collected::appSwitch(B, A));
  EXPECT_EQ(entries[2].event, Collected::appSwitch(A, nameless));
}

TEST_F(CollectorTest, WithNoFrontmostApplicationAtStartTheFirstSwitchHasNoFrom) {
  make()->start();
  workspace->activate(FakeWorkspace::app("org.example.B", "B", 22));
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), 1u);
  // With nothing frontmost at start, the first switch has an absent from.
  EXPECT_FALSE(entries[0].event.asAppSwitch()->from);
}

// A real worker thread. The lookup sleeps two real seconds and advances the virtual clock by two,
// so a date taken after the lookup would differ from the press time.
TEST_F(CollectorTest, StopWaitsForASlowLookupAndTheClickKeepsItsOwnTime) {
  // A real worker thread and a lookup that takes two seconds of real time (and of the
  // virtual clock that dates the entries).
  EventCollector::Dependencies p{core.mainQueue, core.clock, ThreadSerialQueue::factory()};
  p.accessibility = ax;
  p.inputMonitor = input;
  p.workspace = workspace;
  ax->hit = button;
  ax->lookupDelay = 2s;
  ax->virtualClock = core.clock;
  ax->virtualLookupDelay = 2s;
  collector = EventCollector::create(p);
  collector->start();
  const WallTime clickedAt = now();
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 1, 2));
  // A click is appended only once its lookup finishes. stop() then blocks until it does, and the
  // entry keeps the press time.
  EXPECT_EQ(collector->entryCount(), 0u);  // still looking up
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].date, clickedAt);
  EXPECT_EQ(entries[0].event.asClick()->element->role, "AXButton");
}

TEST_F(CollectorTest, EntriesAreInAppendOrderAndTheHudCountSeesThem) {
  make(/*immediateLookups=*/false)->start();
  // With manual lookups, the click waits on the queue while the scroll is appended at once.
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 1, 1));  // lookup pending
  core.clock->advance(10ms);
  input->emit(FakeInputMonitor::scroll(2, 2, 0, 1));
  EXPECT_EQ(collector->entryCount(), 1u);
  axQueue().runAll();
  EXPECT_EQ(collector->entryCount(), 2u);
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].event.asScroll());
  EXPECT_TRUE(entries[1].event.asClick());
  // Entries stay in append order, so the later-appended click can be dated before the scroll ahead
  // of it.
  EXPECT_LT(entries[1].date, entries[0].date);  // the click is older than its append
}

TEST_F(CollectorTest, NothingIsAddedAfterStop) {
  make()->start();
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 1, 1));
  // stop() removes the input monitors and workspace observers. The events that follow reach no
  // handler, and the returned list stays as it was.
  auto entries = collector->stop();
  EXPECT_EQ(input->installed(), 0u);
  EXPECT_EQ(workspace->observers(), 0u);
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 1, 1));
  core.clock->advance(1s);
  input->emit(FakeInputMonitor::scroll(1, 1, 0, 1));
  workspace->activate(FakeWorkspace::app("x", "X", 1));
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(collector->entryCount(), 1u);
}

// Without access and with the prompt refused, clicks skip the lookup queue entirely and carry no
// element. Three clicks still give a single prompt.
TEST_F(CollectorTest, WithoutAccessibilityAccessClicksHaveNoElementAndThePromptComesOnce) {
  ax->trusted = false;
  ax->grantOnPrompt = false;
  make(/*immediateLookups=*/false)->start();
  for (int i = 0; i < 3; ++i) input->emit(FakeInputMonitor::click(Type::leftMouseDown, i, i));
  EXPECT_EQ(collector->entryCount(), 3u);  // appended at once, no lookup queued
  EXPECT_EQ(axQueue().pending(), 0u);
  auto entries = collector->stop();
  for (const auto& e : entries) EXPECT_FALSE(e.event.asClick()->element);
  EXPECT_EQ(ax->prompts, 1);
  EXPECT_EQ(ax->queries, 0);
}

// Access granted at the prompt is used for the same recording's first click.
TEST_F(CollectorTest, AccessGrantedAtThePromptCountsAtOnceButATrustedProcessIsNotPrompted) {
  ax->trusted = false;
  ax->grantOnPrompt = true;
  make()->start();
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 1, 1));
  EXPECT_TRUE(collector->stop().at(0).event.asClick()->element);
  EXPECT_EQ(ax->prompts, 1);

  // The fake stays trusted after the grant, so a second start asks again without prompting.
  make()->start();  // now trusted
  collector->stop();
  EXPECT_EQ(ax->prompts, 1);
}

TEST_F(CollectorTest, RefusedMonitorsAreLeftOutAndTheOthersStillCollect) {
  // The install the comment marks as the click monitor is refused. The remaining monitor still
  // collects, and only that one is removed at stop.
  input->refuseInstall = {1};  // clicks
  make()->start();
  EXPECT_EQ(input->installed(), 1u);
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 1, 1));
  input->emit(FakeInputMonitor::scroll(1, 1, 0, 1));
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].event.asScroll());
  EXPECT_EQ(input->removals, 1);
}

// The collector is released without stop(), so its two monitors stay installed. The test checks
// that their handlers then add nothing and make no accessibility query.
TEST_F(CollectorTest, HandlersOfAReleasedCollectorDoNothing) {
  make()->start();
  std::weak_ptr<EventCollector> weak = collector;
  collector.reset();
  ASSERT_TRUE(weak.expired());
  EXPECT_EQ(input->installed(), 2u);  // left registered: nothing stopped them
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 1, 1));
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 1, 1), /*local=*/true);
  input->emit(FakeInputMonitor::scroll(1, 1, 0, 1), /*local=*/true);
  workspace->activate(FakeWorkspace::app("x", "X", 1));
  EXPECT_EQ(ax->queries, 0);
}

// Thunar (pid 22) behind the settings manager (pid 33): a click into Thunar's window
// makes Thunar active, and the switch is noticed only after the click.
TEST_F(CollectorTest, AClickIsLookedUpInAndNamedByTheWindowUnderThePress) {
  using ScreenWindow = Accessibility::ScreenWindow;
  // Two applications each with a window at the origin. The settings window is larger and lies on
  // top of the point, over the files window the press went into.
  auto files = FakeAccessibility::node("AXApplication", "Files");
  auto filesWindow = FakeAccessibility::node("AXWindow", "Home", files);
  FakeAccessibility::setFrame(filesWindow, 0, 0, 400, 300);
  auto desktop = FakeAccessibility::node("AXButton", "Desktop", filesWindow);
  FakeAccessibility::setFrame(desktop, 10, 10, 100, 20);
  auto settings = FakeAccessibility::node("AXApplication", "Settings");
  auto settingsWindow = FakeAccessibility::node("AXWindow", "Settings", settings);
  FakeAccessibility::setFrame(settingsWindow, 0, 0, 800, 600);
  auto display = FakeAccessibility::node("AXButton", "Display", settingsWindow);
  FakeAccessibility::setFrame(display, 0, 0, 800, 600);
  ScreenWindow home{22, {0, 0, 400, 300}, "Home", false, "thunar", "Files"};
  home.number = 0x1a00004;
  ScreenWindow closed = home;
  closed.closed = true;
  const AppRef filesApp{"thunar", "Files", 22};
  // The window reference expected on a click into the home window, with the pid 22 application as
  // owner.
  const WindowRef homeRef{0x1a00004, "Home", {0, 0, 400, 300}, filesApp};

  struct Case {
    const char* what;
    std::optional<std::uint64_t> pressed;
    std::optional<std::string> element;
    std::optional<WindowRef> window;
  };
  // Pressed window 1 maps to the live home window, so the lookup inside it finds Desktop. Window 2
  // maps to the same window marked closed, giving no element but still the window. Window 3 is
  // unknown, giving neither.
  const Case cases[] = {
      {"into Thunar's window", 1, "Desktop", homeRef},
      // never the settings manager's button now at the point
      {"closing Thunar's window (as a dialog's close button does)", 2, std::nullopt, homeRef},
      {"into a window gone by the lookup", 3, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    make();
    // A plain hit test finds nothing, so any element must come from looking inside the pressed
    // window's application.
    ax->hit = nullptr;
    ax->applications = {{22, files}, {33, settings}};
    // The settings manager is on top of the point now: it covered the window pressed into.
    ax->screen = {home, ScreenWindow{33, {0, 0, 800, 600}, "Settings", false, "settings", "Settings"}};
    // Maps the press's window numbers to the windows the lookup finds for them.
    ax->numbered = {{1, home}, {2, closed}};
    workspace->frontmost = FakeWorkspace::app("settings", "Settings", 33);
    collector->start();
    auto press = FakeInputMonitor::click(Type::leftMouseDown, 50, 20);
    press.window = c.pressed;
    input->emit(press);
    const WallTime pressedAt = now();
    core.clock->advance(40ms);
    workspace->activate(FakeWorkspace::app("thunar", "Files", 22));
    auto entries = collector->stop();
    ASSERT_EQ(entries.size(), 2u) << c.what;
    EXPECT_EQ(entries.back().event.asAppSwitch()->to, filesApp) << c.what;
    // The switch is dated when it is noticed, 40 ms after the press, and is appended after the
    // click.
    EXPECT_EQ(entries.back().date, pressedAt + 40ms) << c.what << ": the switch keeps its own time";
    const auto* click = entries[0].event.asClick();
    ASSERT_TRUE(click) << c.what;
    EXPECT_EQ(entries[0].date, pressedAt) << c.what;
    EXPECT_EQ(click->element ? click->element->title : std::nullopt, c.element) << c.what;
    EXPECT_EQ(click->window, c.window) << c.what;
  }
}

// Events flagged local come from the program's own windows. They are dropped without any
// accessibility query.
TEST_F(CollectorTest, NothingDoneToQuillorysOwnWindowsIsCollected) {
  make()->start();
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 5, 6), /*local=*/true);
  input->emit(FakeInputMonitor::scroll(3, 4, 1, 2), /*local=*/true);
  EXPECT_TRUE(collector->stop().empty());
  EXPECT_EQ(ax->queries, 0);
}

// Each start switches accessibility on. For an application with an AXToolkit attribute, it asks
// twice at the centre of its 400 × 300 window, (200, 150), before any click.
TEST_F(CollectorTest, EveryStartSwitchesAccessibilityOnAndWarmsUpBrowsersBeforeTheFirstClick) {
  make();
  ax->hit = nullptr;
  auto browser = FakeAccessibility::node("AXApplication", "Browser");
  browser->attributes["AXToolkit"] = std::string("Gecko 115");
  ax->applications = {{4, browser}};
  ax->screen = {Accessibility::ScreenWindow{4, {0, 0, 400, 300}, "Page", false}};
  collector->start();
  EXPECT_EQ(ax->switchedOn, 1);
  EXPECT_EQ(ax->positionsAsked(), (std::vector<std::pair<float, float>>{{200, 150}, {200, 150}}));
  collector->stop();
  make()->start();
  EXPECT_EQ(ax->switchedOn, 2);
}

// A browser builds its tree on the first question and answers its window meanwhile.
TEST_F(CollectorTest, AClickAnsweredByItsWindowIsLookedUpAgainWithoutHoldingUpLaterClicks) {
  make(/*immediateLookups=*/false);
  ax->hit = nullptr;
  auto browser = FakeAccessibility::node("AXApplication", "Browser");
  auto page = FakeAccessibility::node("AXWindow", "Page", browser);
  FakeAccessibility::setFrame(page, 0, 0, 400, 300);
  auto link = FakeAccessibility::node("AXLink", "Docs", page);
  FakeAccessibility::setFrame(link, 10, 10, 100, 20);
  ax->applications = {{4, browser}};
  ax->screen = {Accessibility::ScreenWindow{4, {0, 0, 400, 300}, "Page", false}};
  // The fake answers the first lookup with the window itself, as an application that has not built
  // its tree yet would.
  ax->unbuiltLookups = 1;

  collector->start();
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 20, 15));
  const WallTime firstAt = now();
  core.clock->advance(10ms);
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 30, 15));
  axQueue().runAll();
  // The first click's window-only answer was set aside for a retry after retryDelay, so the second
  // click was appended first.
  EXPECT_EQ(collector->entryCount(), 1u);  // the second click, while the first waits
  core.mainQueue->advance(EventCollector::retryDelay);
  axQueue().runAll();
  EXPECT_EQ(collector->entryCount(), 2u);
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].date, firstAt);
  for (const auto& e : entries) EXPECT_EQ(e.event.asClick()->element->title, "Docs");
  // Three questions in all: one per click, plus the first click's retry.
  EXPECT_EQ(ax->positionsAsked().size(), 3u);  // each click, and the first once more

  // Twice at most: a window that stays a window is kept.
  make(/*immediateLookups=*/false);
  ax->hit = nullptr;
  // ax, with its applications and screen from the first half, carries over to this collector.
  // Every lookup now answers the window.
  ax->unbuiltLookups = 100;
  collector->start();
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 20, 15));
  // After two tries the window answer is kept. Even with the lookup queue never run by hand,
  // stop() returns the click described by its window.
  auto kept = collector->stop();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].event.asClick()->element->role, "AXWindow");
  // The browser's pid is among the fake's applications, so no inaccessible application is
  // reported.
  EXPECT_FALSE(kept[0].event.asClick()->inaccessibleApp) << "its application is on the bus";
}

// The click keeps the application's name, so the editor can tell the user to restart it.
TEST_F(CollectorTest, AClickIntoAWindowWhoseApplicationIsNotOnTheBusCarriesThatApplication) {
  // Pid 7 has a window on screen but is not among the fake's applications. The element is built
  // from the screen window alone, and the click names that window's application.
  make();
  ax->hit = nullptr;
  ax->screen = {Accessibility::ScreenWindow{7, {0, 0, 400, 300}, "Terminal", false, "xterm", "XTerm"}};
  collector->start();
  input->emit(FakeInputMonitor::click(Type::leftMouseDown, 20, 15));
  auto entries = collector->stop();
  ASSERT_EQ(entries.size(), 1u);
  const auto* click = entries[0].event.asClick();
  EXPECT_EQ(click->element,
            (AXElement{.role = "AXWindow", .title = "Terminal", .frame = GlobalRect{0, 0, 400, 300}}));
  EXPECT_EQ(click->inaccessibleApp, (AppRef{"xterm", "XTerm", 7}));
}

// The panel draws the status item's menu: a press on its icon that showed the menu and a
// press on an entry reach the collector as presses in the panel's windows.
TEST_F(CollectorTest, PressesThatShowedOrWentToTheStatusItemsMenuAreNoSteps) {
  // Timeline of presses. Press 1 is kept. Press 2 comes 40 ms before aboutToShow and opened, so it
  // showed the menu. Press 3 lands while the menu is open. Press 4 comes 10 ms before aboutToShow.
  // Press 5 is read 100 ms before chosen though handled 20 ms after it. Only presses 1 and 6
  // remain.
  make(/*immediateLookups=*/false)->start();
  clickAt(1);  // elsewhere
  core.clock->advance(3s);
  clickAt(2);  // on the status item: the panel shows the menu
  core.clock->advance(40ms);
  menus->aboutToShow(monotonicNow());
  menus->opened(monotonicNow());
  core.clock->advance(3s);
  clickAt(3);  // on an entry that chooses nothing (a line of text)
  core.clock->advance(3s);
  menus->closed(monotonicNow());
  // Another menu, from a panel that does not report it open, and an entry chosen there:
  // its press is handled after the choice.
  core.clock->advance(2s);
  clickAt(4);
  core.clock->advance(10ms);
  menus->aboutToShow(monotonicNow());
  core.clock->advance(5s);
  menus->chosen(monotonicNow());
  core.clock->advance(20ms);
  clickAt(5, /*ago=*/120ms);
  core.clock->advance(2s);
  clickAt(6);  // elsewhere again
  axQueue().runAll();
  // The count comes after draining the lookup queue, so it reflects only the presses that were
  // kept.
  EXPECT_EQ(collector->entryCount(), 2u) << "what the HUD counts";
  EXPECT_EQ(clickedXs(collector->stop()), (std::vector<double>{1, 6}));
}

// The menu opens with no press before it and never reports closed or chosen. The press into it is
// still dropped when stop() comes first.
TEST_F(CollectorTest, AnEntryThatStopsTheRecordingBeforeTheMenuClosesIsNoStep) {
  make()->start();
  clickAt(1);
  core.clock->advance(2s);
  menus->opened(monotonicNow());  // opened from the keyboard: no press before it
  core.clock->advance(2s);
  clickAt(2);
  core.clock->advance(100ms);
  // The chosen entry stops the recording at once, before the panel says anything more.
  EXPECT_EQ(clickedXs(collector->stop()), (std::vector<double>{1}));
}
