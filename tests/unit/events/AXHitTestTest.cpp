// Which element a point lands on, over scripted desktops: the window on top decides the
// application, open menus are searched among the application's menus, window-relative
// toolkits are walked by their children's extents, and browsers are warmed up.
#include <gtest/gtest.h>

#include "events/AXHitTest.hpp"
#include "events/AXInspector.hpp"
#include "fakes/FakeInteraction.hpp"

using namespace quillory;
using fakes::FakeAccessibility;
using Node = FakeAccessibility::NodeRef;
using ScreenWindow = Accessibility::ScreenWindow;

namespace {

Node framed(const std::string& role, const std::string& title, const Node& parent, GlobalRect r) {
  auto n = FakeAccessibility::node(role, title, parent);
  FakeAccessibility::setFrame(n, r.x, r.y, r.width, r.height);
  return n;
}

// An editor (pid 10) at (100, 100) with a menu bar whose File menu is open as a popup
// window below it, over a text field; a second application (pid 20) lies under the editor.
struct Desktop {
  FakeAccessibility ax;
  Node editor = FakeAccessibility::node("AXApplication", "Editor");
  Node window = framed("AXWindow", "Notes", editor, {100, 100, 400, 300});
  Node menuBar = framed("AXMenuBar", "", window, {100, 100, 400, 24});
  Node fileMenu = framed("AXMenuBarItem", "File", menuBar, {100, 100, 40, 24});
  Node open = framed("AXMenuItem", "Open", fileMenu, {100, 124, 120, 24});
  Node quit = framed("AXMenuItem", "Quit", fileMenu, {100, 148, 120, 24});
  Node field = framed("AXTextField", "Body", window, {100, 124, 400, 276});
  Node other = FakeAccessibility::node("AXApplication", "Other");
  Node otherWindow = framed("AXWindow", "Below", other, {0, 0, 800, 600});
  Node otherButton = framed("AXButton", "Hidden", otherWindow, {100, 124, 400, 276});

  Desktop() {
    ax.applications = {{10, editor}, {20, other}};
    ax.screen = {ScreenWindow{20, {0, 0, 800, 600}, "Below", false},
                 ScreenWindow{10, {100, 100, 400, 300}, "Notes", false}};
  }
  void openMenu() { ax.screen.push_back(ScreenWindow{10, {100, 124, 120, 80}, "", true}); }
  std::optional<std::string> titleAt(double x, double y) {
    auto e = AXInspector::elementAt(ax, Point{x, y});
    if (!e) return "(nothing)";
    return e->title;
  }
};

}  // namespace

TEST(HitTest, TheWindowOnTopAnswersAndOpenMenusAreSearchedForTheirItems) {
  Desktop d;
  EXPECT_EQ(d.titleAt(300, 300), "Body");   // the editor on top, not the application below
  EXPECT_EQ(d.titleAt(600, 500), "Below");  // beside the editor: the other application's window
  d.openMenu();
  struct Case {
    double x, y;
    const char* expected;
  };
  for (const Case& c : {Case{110, 130, "Open"}, Case{110, 150, "Quit"},
                        // in the popup but on no item: nothing, never the field under it
                        Case{110, 190, "(nothing)"}, Case{300, 300, "Body"}})
    EXPECT_EQ(d.titleAt(c.x, c.y), c.expected) << c.x << "," << c.y;
  auto item = AXInspector::elementAt(d.ax, Point{110, 130});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->role, "AXMenuItem");
}

TEST(HitTest, TheWindowUnderThePressAnswersAlsoWhenTheClickClosedIt) {
  Desktop d;
  // The File menu's popup (window 7) closed with the click's release: its items no longer show.
  d.open->attributes["AXShowing"] = false;
  d.quit->attributes["AXShowing"] = false;
  // The editor's dialog over its text field: window 9 while open, window 10 once the click
  // closed it (unmapped, not yet destroyed).
  Node dialog = framed("AXWindow", "Preferences", d.editor, {250, 250, 200, 100});
  Node close = framed("AXButton", "Close", dialog, {380, 320, 60, 24});
  ScreenWindow closedDialog{10, {250, 250, 200, 100}, "Preferences", false};
  closedDialog.closed = true;
  d.ax.numbered = {{7, ScreenWindow{10, {100, 124, 120, 80}, "", true}},
                   {8, ScreenWindow{20, {0, 0, 800, 600}, "Below", false}},
                   {9, ScreenWindow{10, {250, 250, 200, 100}, "Preferences", false}},
                   {10, closedDialog}};
  struct Case {
    std::optional<std::uint64_t> pressed;
    double x, y;
    const char* expected;
  };
  auto check = [&](const Case& c) {
    auto e = AXInspector::elementAt(d.ax, Point{c.x, c.y}, c.pressed);
    EXPECT_EQ(e ? e->title.value_or("") : "(nothing)", c.expected) << c.pressed.value_or(0);
  };
  for (const Case& c : {Case{7, 110, 130, "(nothing)"},  // never the field the menu covered
                        Case{8, 300, 300, "Hidden"},     // raised by the click: the state at the press
                        Case{9, 400, 330, "Close"}, Case{std::nullopt, 110, 130, "Body"}})
    check(c);
  // GTK takes a hidden window out of its tree at once. Closed or gone, the dialog's place
  // is never the field behind it.
  close.reset();
  dialog.reset();
  // Still listed and not yet unmapped when its application has taken it out already: the
  // editor's window behind holds the point, and is not the window that was pressed.
  for (const Case& c :
       {Case{10, 400, 330, "(nothing)"}, Case{99, 400, 330, "(nothing)"}, Case{9, 400, 330, "(nothing)"}})
    check(c);
}

TEST(HitTest, AMenuThatIsAWindowOfItsOwnIsSearchedByItsExtentsAndHiddenMenusAreNot) {
  Desktop d;
  auto popup = framed("AXPopupMenu", "", d.editor, {300, 200, 100, 60});
  auto copy = framed("AXMenuItem", "Copy", popup, {300, 200, 100, 30});
  auto hidden = framed("AXMenu", "", d.window, {300, 200, 100, 60});
  auto stale = framed("AXMenuItem", "Stale", hidden, {300, 200, 100, 60});
  hidden->attributes["AXShowing"] = false;
  d.ax.screen.push_back(ScreenWindow{10, {300, 200, 100, 60}, "", true});
  EXPECT_EQ(d.titleAt(350, 210), "Copy");
  EXPECT_EQ(d.titleAt(350, 250), std::nullopt);  // the popup menu itself, untitled
  EXPECT_EQ(AXInspector::elementAt(d.ax, Point{350, 250})->role, "AXPopupMenu");
}

// GTK 3's tabs: a tab's extents are its label's, its page is its child, and a hidden page
// keeps the extents it had. A click on the shown page names the page's control, not the
// tab group, and never a control of a hidden page at the same place.
TEST(HitTest, AClickOnATabsPageGoesOnThroughThePageThatShows) {
  Desktop d;
  auto tabs = framed("AXTabGroup", "", d.window, {100, 124, 400, 276});
  auto general = framed("AXRadioButton", "General", tabs, {104, 128, 60, 20});
  auto generalPage = framed("AXGroup", "", general, {100, 150, 400, 250});
  auto newTabs = framed("AXCheckBox", "Open files in new tabs", generalPage, {110, 160, 200, 20});
  generalPage->attributes["AXShowing"] = false;
  auto editor = framed("AXRadioButton", "Editor", tabs, {164, 128, 60, 20});
  auto editorPage = framed("AXGroup", "", editor, {100, 150, 400, 250});
  auto lineNumbers = framed("AXCheckBox", "Show line numbers", editorPage, {110, 160, 200, 20});
  struct Case {
    double x, y;
    const char* role;
    const char* title;
  };
  for (const Case& c :
       {Case{120, 170, "AXCheckBox", "Show line numbers"}, Case{180, 138, "AXRadioButton", "Editor"},
        Case{120, 138, "AXRadioButton", "General"}}) {
    auto e = AXInspector::elementAt(d.ax, Point{c.x, c.y});
    ASSERT_TRUE(e) << c.title;
    EXPECT_EQ(e->role, c.role) << c.title;
    EXPECT_EQ(e->title, c.title);
  }
}

// Firefox's application menu: a panel of buttons in an override-redirect window, no menu.
TEST(HitTest, APopupThatIsNoMenuIsTheShowingElementWhoseExtentsAreThePopupWindows) {
  Desktop d;
  auto stale = framed("AXGroup", "", d.window, {300, 120, 150, 100});
  auto staleButton = framed("AXButton", "Stale", stale, {300, 120, 150, 100});
  stale->attributes["AXShowing"] = false;
  auto panel = framed("AXGroup", "", d.window, {300, 120, 150, 100});
  auto newWindow = framed("AXButton", "New Window", panel, {308, 128, 134, 30});
  auto quit = framed("AXButton", "Quit", panel, {308, 180, 134, 30});
  struct Case {
    GlobalRect popup;
    Point at;
    const char* expected;
  };
  for (const Case& c :
       {Case{{300, 120, 150, 100}, {350, 140}, "New Window"}, Case{{300, 120, 150, 100}, {350, 190}, "Quit"},
        // on the panel's margin: nothing, never the field under it
        Case{{300, 120, 150, 100}, {302, 165}, "(nothing)"},
        // a popup of another size: the panel is not what it shows
        Case{{300, 120, 200, 100}, {350, 140}, "(nothing)"}}) {
    d.ax.screen.resize(2);
    d.ax.screen.push_back(ScreenWindow{10, c.popup, "", true});
    EXPECT_EQ(d.titleAt(c.at.x, c.at.y), c.expected) << c.at.x << "," << c.at.y;
  }
}

TEST(HitTest, WindowRelativeToolkitsAreWalkedByExtentsAndTheirFramesTranslatedBack) {
  struct Case {
    const char* name;
    const char* toolkit;
    GlobalRect windowExtents;  // what the tree says of its window
    bool titled;               // the X window's title names the accessible window
    Point origin;              // where the X window is
    bool screenInsides;        // the window's insides report screen positions all the same
  };
  const Case cases[] = {
      // near the screen's origin, where its relative positions also hold the point
      {"GTK 4: relative positions, a hit test that stops at the first panel",
       "GTK 4.8.3",
       {0, 0, 400, 300},
       false,
       {100, 80},
       false},
      {"a window without bounds, found by title, with relative insides",
       "Java 17",
       {-1, -1, -1, -1},
       true,
       {300, 200},
       false},
      {"Java with the ATK wrapper: a window without bounds, insides in screen positions",
       "Java 17",
       {-1, -1, -1, -1},
       true,
       {300, 200},
       true},
  };
  for (const auto& c : cases) {
    FakeAccessibility ax;
    auto app = FakeAccessibility::node("AXApplication", "Shapes");
    app->attributes["AXToolkit"] = std::string(c.toolkit);
    auto decoy = framed("AXWindow", "Palette", app, {0, 0, 400, 300});
    decoy->attributes["AXShowing"] = false;
    auto window = framed("AXWindow", "Shapes", app, c.windowExtents);
    window->hitTestStops = true;
    const Point in = c.screenInsides ? c.origin : Point{0, 0};
    auto inside = [&](GlobalRect r) { return GlobalRect{r.x + in.x, r.y + in.y, r.width, r.height}; };
    auto panel = framed("AXGroup", "", window, inside({0, 0, 400, 300}));
    panel->hitTestStops = true;
    auto circle = framed("AXButton", "Circle", panel, inside({10, 40, 80, 30}));
    auto square = framed("AXButton", "Square", panel, inside({100, 40, 80, 30}));
    auto text = framed("AXStaticText", "Square", square, inside({110, 45, 60, 20}));
    ax.applications = {{5, app}};
    ax.screen = {ScreenWindow{5, {c.origin.x, c.origin.y, 400, 300}, c.titled ? "Shapes" : "", false}};

    auto e = AXInspector::elementAt(ax, Point{c.origin.x + 120, c.origin.y + 55});
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->role, "AXButton") << c.name;
    EXPECT_EQ(e->title, "Square") << c.name;
    EXPECT_EQ(e->frame, (GlobalRect{c.origin.x + 100, c.origin.y + 40, 80, 30})) << c.name;
  }
}

// GTK 4 hangs an open popover from the widget that opened it, reports it at that widget's
// place and its insides where they lie in the popover's own popup window, counted from
// there; nothing inside its window is marked showing. The popup window's size tells which
// menu is open (both popovers are in the tree here), its origin where the menu really is.
TEST(HitTest, AWindowRelativeToolkitsOpenMenuIsFoundByThePopupsSizeAndPlacedAtIt) {
  FakeAccessibility ax;
  auto app = FakeAccessibility::node("AXApplication", "Notes");
  app->attributes["AXToolkit"] = std::string("GTK 4.8.3");
  auto window = framed("AXWindow", "Notes", app, {0, 0, 420, 300});
  auto bar = framed("AXMenuBar", "", window, {0, 0, 420, 24});
  auto file = framed("AXMenuBarItem", "File", bar, {8, 4, 23, 16});
  auto fileMenu = framed("AXMenu", "", file, {8, 4, 127, 108});
  auto content = framed("AXGroup", "", fileMenu, {17, 12, 109, 90});
  auto newWindow = framed("AXMenuItem", "New Window", content, {29, 12, 85, 30});
  auto recent = framed("AXMenuItem", "Open Recent", content, {29, 42, 85, 30});
  auto recentText = framed("AXStaticText", "Open Recent", recent, {29, 42, 83, 30});
  auto options = framed("AXButton", "Options", window, {0, 32, 420, 34});
  auto optionsMenu = framed("AXMenu", "", options, {0, 32, 97, 70});
  auto inside = framed("AXMenuItem", "Inside", optionsMenu, {29, 60, 39, 24});
  for (const auto& n :
       {bar, file, fileMenu, content, newWindow, recent, recentText, options, optionsMenu, inside})
    n->attributes["AXShowing"] = false;
  ax.applications = {{5, app}};
  const ScreenWindow main{5, {100, 80, 420, 300}, "Notes", false};

  struct Case {
    const char* name;
    GlobalRect popup;  // the popup window on top, empty for none
    Point at;
    const char* expected;
    std::optional<GlobalRect> frame = std::nullopt;
  };
  const GlobalRect filePopup{97, 102, 127, 108}, optionsPopup{200, 150, 97, 70};
  const Case cases[] = {
      {"an item of the File menu",
       filePopup,
       {150, 155},
       "AXMenuItem Open Recent",
       GlobalRect{118, 140, 85, 30}},
      {"the first item", filePopup, {150, 125}, "AXMenuItem New Window"},
      {"the menu's margin: never the File item it hangs from", filePopup, {100, 105}, "(nothing)"},
      {"a button's popover", optionsPopup, {240, 185}, "AXMenuItem Inside", GlobalRect{229, 178, 39, 24}},
      {"a popup of no menu's size (a tooltip)", {300, 300, 50, 20}, {310, 305}, "(nothing)"},
      {"the menu bar beside the open menu", filePopup, {110, 90}, "AXMenuBarItem File"},
  };
  for (const auto& c : cases) {
    ax.screen = {main};
    if (!c.popup.isNull()) ax.screen.push_back(ScreenWindow{5, c.popup, "", true});
    auto e = AXInspector::elementAt(ax, c.at);
    EXPECT_EQ(e ? e->role + " " + e->title.value_or("") : "(nothing)", c.expected) << c.name;
    if (e && c.frame) EXPECT_EQ(e->frame, c.frame) << c.name;
  }
}

// Swing with the ATK wrapper: a layered pane lists its topmost layer first (an open menu
// drawn inside the window, before the content it covers), and the items of a menu report
// their places in the menu counted from the window's origin, over the menu bar, whether
// it is open or not.
TEST(HitTest, SwingLayersAndMenuBarsAreWalkedAsSwingDrawsThem) {
  FakeAccessibility ax;
  auto app = FakeAccessibility::node("AXApplication", "Survey");
  app->attributes["AXToolkit"] = std::string("Java 17");
  auto frame = framed("AXWindow", "Survey", app, {-1, -1, -1, -1});
  auto root = framed("AXRootPane", "", frame, {300, 200, 400, 300});
  auto layers = framed("AXLayeredPane", "", root, {300, 200, 400, 300});
  auto popupLayer = framed("AXGroup", "", layers, {310, 219, 90, 45});
  auto popup = framed("AXPopupMenu", "", popupLayer, {310, 219, 90, 45});
  // Shown at (311, 222) and (311, 241) in the menu; Java says 19 points higher, 10 left.
  auto cut = framed("AXMenuItem", "Cut", popup, {301, 203, 85, 19});
  auto selectAll = framed("AXMenuItem", "Select All", popup, {301, 222, 85, 19});
  auto content = framed("AXGroup", "", layers, {300, 221, 400, 279});
  auto send = framed("AXButton", "Send", content, {320, 240, 100, 30});
  auto bar = framed("AXMenuBar", "", layers, {300, 200, 400, 21});
  auto edit = framed("AXMenuBarItem", "Edit", bar, {310, 200, 40, 19});
  auto copy = framed("AXMenuItem", "Copy", edit, {311, 203, 85, 19});
  ax.applications = {{5, app}};
  ax.screen = {ScreenWindow{5, {300, 200, 400, 300}, "Survey", false}};

  auto at = [&](double x, double y) {
    auto e = AXInspector::elementAt(ax, Point{x, y});
    return e ? e->role + " " + e->title.value_or("") : "(nothing)";
  };
  EXPECT_EQ(at(320, 208), "AXMenuBarItem Edit");
  EXPECT_EQ(at(410, 265), "AXButton Send");  // beside the menu, the button shows
  EXPECT_EQ(at(340, 255), "AXMenuItem Select All") << "the open menu covers the button there";
  EXPECT_EQ(at(340, 230), "AXMenuItem Cut");
  EXPECT_EQ(AXInspector::elementAt(ax, Point{340, 255})->frame, (GlobalRect{311, 241, 85, 19}));
}

// The user is told to restart such an application: the lookup names it, as the desktop
// does, and only for windows whose process is missing from the bus.
TEST(HitTest, AWindowWhoseProcessIsNotOnTheBusIsTheElementItselfAndNamesItsApplication) {
  Desktop d;  // the editor (pid 10) at (100, 100, 400, 300) is on the bus
  d.ax.screen.push_back(ScreenWindow{33, {600, 60, 200, 100}, "New Tab", false, "chromium", "Chromium"});
  d.ax.screen.push_back(ScreenWindow{34, {600, 400, 100, 100}, "", false});  // tells nothing of itself
  struct Case {
    Point at;
    std::optional<AXElement> element;
    std::optional<AppRef> inaccessibleApp;
  } cases[] = {
      {{700, 100},
       AXElement{.role = "AXWindow", .title = "New Tab", .frame = GlobalRect{600, 60, 200, 100}},
       AppRef{"chromium", "Chromium", 33}},
      {{650, 450},
       AXElement{.role = "AXWindow", .frame = GlobalRect{600, 400, 100, 100}},
       AppRef{"unknown", "Unknown", 34}},
      {{300, 300}, AXElement{}, std::nullopt},   // on the bus: its own element, no mark
      {{900, 700}, std::nullopt, std::nullopt},  // no window at all
  };
  for (const auto& c : cases) {
    auto found = AXInspector::lookUp(d.ax, c.at);
    EXPECT_EQ(found.inaccessibleApp, c.inaccessibleApp) << c.at.x << "," << c.at.y;
    if (c.element && c.inaccessibleApp) {
      EXPECT_EQ(found.element, c.element) << c.at.x << "," << c.at.y;
    }
    EXPECT_EQ(found.element.has_value(), c.element.has_value()) << c.at.x << "," << c.at.y;
  }
}

TEST(HitTest, WarmUpAsksEachNewBrowserWindowTwiceAndLeavesOtherToolkitsAlone) {
  FakeAccessibility ax;
  auto browser = FakeAccessibility::node("AXApplication", "Browser");
  browser->attributes["AXToolkit"] = std::string("Chromium 120");
  auto page = framed("AXWindow", "Page", browser, {0, 0, 200, 100});
  auto editor = FakeAccessibility::node("AXApplication", "Editor");
  editor->attributes["AXToolkit"] = std::string("GTK 3.24.38");
  auto notes = framed("AXWindow", "Notes", editor, {300, 0, 200, 100});
  ax.applications = {{1, browser}, {2, editor}};
  ax.screen = {ScreenWindow{1, {0, 0, 200, 100}, "Page", false},
               ScreenWindow{2, {300, 0, 200, 100}, "Notes", false},
               ScreenWindow{3, {0, 200, 200, 100}, "Not on the bus", false}};

  std::set<AXHitTest::WindowKey> warmed;
  AXHitTest::warmUp(ax, warmed);
  EXPECT_EQ(ax.positionsAsked(), (std::vector<std::pair<float, float>>{{100, 50}, {100, 50}}));
  AXHitTest::warmUp(ax, warmed);  // nothing new
  EXPECT_EQ(ax.positionsAsked().size(), 2u);
  ax.screen.push_back(ScreenWindow{1, {0, 300, 100, 100}, "Second page", false});
  AXHitTest::warmUp(ax, warmed);
  EXPECT_EQ(ax.positionsAsked().size(), 4u);
  EXPECT_EQ(ax.positionsAsked().back(), (std::pair<float, float>{50, 350}));
}

TEST(HitTest, AnswersThatMayBeUnbuiltAreTheOnesLookedUpAgain) {
  struct Case {
    const char* role;
    const char* title;
    bool again;
  } cases[] = {
      {"AXWindow", "Page", true},       {"AXWebArea", "Docs", true},   {"AXGroup", nullptr, true},
      {"AXButton", nullptr, true},      {"AXGroup", "Options", false}, {"AXButton", "Send", false},
      {"AXStaticText", nullptr, false},
  };
  for (const auto& c : cases) {
    AXElement element;
    element.role = c.role;
    if (c.title) element.title = c.title;
    EXPECT_EQ(AXHitTest::isUnfinishedAnswer(element), c.again) << c.role << " " << (c.title ? c.title : "");
  }
}
