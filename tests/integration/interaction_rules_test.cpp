// The rules of the Linux interaction backends that need no desktop to check (multi-click
// counting, the XSETTINGS reader, the role table), and the role table over real GTK widgets.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "events/AXInspector.hpp"
#include "platform/linux/atspi/AtspiAccessibility.hpp"
#include "platform/linux/atspi/AtspiRoles.hpp"
#include "platform/linux/x11/DoubleClickSettings.hpp"
#include "platform/linux/x11/X11InputMonitor.hpp"
#include "support/ProcessTree.hpp"

using namespace quillory;
using namespace quillory::lnx;
using namespace std::chrono_literals;

TEST(ClickCounter, CountsPressesOfOneButtonCloseInTimeAndPlace) {
  struct Press {
    int button;
    unsigned long time;
    double x, y;
    std::int64_t expected;
  };
  const Press presses[] = {
      {1, 1000, 100, 100, 1}, {1, 1399, 105, 95, 2},  // within 400 ms and 5 px
      {1, 1700, 105, 95, 3},  {1, 2100, 105, 95, 1},  // exactly 400 ms later: a new click
      {1, 2200, 111, 95, 1},                          // 6 px away
      {3, 2300, 111, 95, 1},  {1, 2400, 111, 95, 1},  // another button in between
  };
  X11InputMonitor::ClickCounter counter(DoubleClickSettings{});
  for (const auto& p : presses)
    EXPECT_EQ(counter.press(p.button, p.time, p.x, p.y), p.expected) << "press at " << p.time;

  X11InputMonitor::ClickCounter slow(DoubleClickSettings{std::chrono::milliseconds(800), 20});
  slow.press(1, 0, 0, 0);
  EXPECT_EQ(slow.press(1, 700, 20, -20), 2);
}

namespace {

// An XSETTINGS blob (the manager's property) with one integer and one string setting.
std::string xsettings(bool msb, const std::string& intName, int value) {
  std::string b;
  auto card = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      int shift = 8 * (msb ? bytes - 1 - i : i);
      b += static_cast<char>((v >> shift) & 0xff);
    }
  };
  auto padded = [&](const std::string& s) {
    b += s;
    b.append((4 - s.size() % 4) % 4, '\0');
  };
  b += static_cast<char>(msb ? 1 : 0);
  b.append(3, '\0');
  card(7, 4);                 // serial
  card(2, 4);                 // two settings
  b += static_cast<char>(1);  // a string first, to be skipped
  b += '\0';
  card(13, 2);
  padded("Net/ThemeName");
  card(0, 4);
  card(7, 4);
  padded("Adwaita");
  b += static_cast<char>(0);  // then the integer
  b += '\0';
  card(static_cast<std::uint32_t>(intName.size()), 2);
  padded(intName);
  card(0, 4);
  card(static_cast<std::uint32_t>(value), 4);
  return b;
}

}  // namespace

TEST(XSettings, ReadsIntegersInEitherByteOrderAndRejectsTruncatedBlobs) {
  for (bool msb : {false, true}) {
    auto blob = xsettings(msb, "Net/DoubleClickTime", 250);
    EXPECT_EQ(xsettingsInteger(blob, "Net/DoubleClickTime"), 250) << msb;
    EXPECT_EQ(xsettingsInteger(blob, "Net/DoubleClickDistance"), std::nullopt);
    EXPECT_EQ(xsettingsInteger(blob, "Net/ThemeName"), std::nullopt);  // a string, not an integer
    EXPECT_EQ(xsettingsInteger(blob.substr(0, blob.size() - 3), "Net/DoubleClickTime"), std::nullopt);
  }
  EXPECT_EQ(xsettingsInteger("", "Net/DoubleClickTime"), std::nullopt);
}

TEST(RoleTable, ControlsKeepTheirMeaningAndTheRestFollowTheAtspiName) {
  struct Case {
    AtspiRole role;
    RoleContext context;
    const char* expected;
  };
  const Case cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, {}, "AXButton"},
      {ATSPI_ROLE_PUSH_BUTTON, {ATSPI_ROLE_TOOL_BAR, false}, "AXToolbarButton"},
      {ATSPI_ROLE_TOGGLE_BUTTON, {}, "AXCheckBox"},
      {ATSPI_ROLE_TOGGLE_BUTTON, {.hasPopup = true}, "AXPopUpButton"},
      {ATSPI_ROLE_MENU_ITEM, {ATSPI_ROLE_MENU_BAR}, "AXMenuBarItem"},
      {ATSPI_ROLE_MENU_ITEM, {ATSPI_ROLE_MENU}, "AXMenuItem"},
      {ATSPI_ROLE_TEXT, {.singleLine = true}, "AXTextField"},
      {ATSPI_ROLE_TEXT, {.editable = true}, "AXTextField"},
      {ATSPI_ROLE_TEXT, {.multiLine = true, .editable = true}, "AXTextArea"},
      {ATSPI_ROLE_TEXT, {}, "AXTextArea"},
      {ATSPI_ROLE_CHECK_MENU_ITEM, {}, "AXMenuItem"},
      {ATSPI_ROLE_MENU, {ATSPI_ROLE_MENU_BAR, false}, "AXMenuBarItem"},
      {ATSPI_ROLE_MENU, {ATSPI_ROLE_MENU, false}, "AXMenu"},
      {ATSPI_ROLE_COMBO_BOX, {}, "AXPopUpButton"},
      {ATSPI_ROLE_COMBO_BOX, {ATSPI_ROLE_INVALID, true}, "AXComboBox"},
      {ATSPI_ROLE_PAGE_TAB_LIST, {}, "AXTabGroup"},
      {ATSPI_ROLE_PAGE_TAB, {}, "AXRadioButton"},
      {ATSPI_ROLE_CHECK_BOX, {}, "AXCheckBox"},
      {ATSPI_ROLE_DIALOG, {}, "AXWindow"},
      {ATSPI_ROLE_APPLICATION, {}, "AXApplication"},
      {ATSPI_ROLE_COLOR_CHOOSER, {}, "AXColorChooser"},
      {ATSPI_ROLE_PARAGRAPH, {}, "AXParagraph"},
  };
  for (const auto& c : cases) EXPECT_EQ(roleText(c.role, c.context), c.expected) << c.expected;
  EXPECT_EQ(fallbackRoleText("tree item"), "AXTreeItem");
}

// The subrole tells apart controls that share a role: a toggle button from a check box, a
// tab from a radio button. A guide says "Click", "Check", "Open the tab" by it.
TEST(RoleTable, SubrolesTellApartControlsThatShareARole) {
  const std::pair<AtspiRole, std::optional<std::string>> cases[] = {
      {ATSPI_ROLE_DIALOG, "AXDialog"},        {ATSPI_ROLE_PASSWORD_TEXT, "AXSecureTextField"},
      {ATSPI_ROLE_TOGGLE_BUTTON, "AXToggle"}, {ATSPI_ROLE_CHECK_BOX, std::nullopt},
      {ATSPI_ROLE_PAGE_TAB, "AXTabButton"},   {ATSPI_ROLE_RADIO_BUTTON, std::nullopt},
      {ATSPI_ROLE_PUSH_BUTTON, std::nullopt},
  };
  for (const auto& [role, expected] : cases) EXPECT_EQ(subroleText(role), expected) << role;
}

TEST(RoleTable, RealGtkWidgetsAreDescribedByTheirRoles) {
  quillory::testing::SpawnedProcess app({QUILLORY_GTK_TESTAPP, "--at", "100", "100", "--widgets", "3"});
  ASSERT_TRUE(app.waitForLine("ready", 30s));
  AtspiAccessibility ax;
  struct Case {
    const char* widget;
    const char* role;
    const char* title;
  };
  for (const Case& c : {Case{"item0", "AXButton", "Item 0"}, Case{"item1", "AXCheckBox", "Item 1"},
                        Case{"item2", "AXStaticText", "Item 2"}}) {
    std::istringstream line(app.output().substr(app.output().find(std::string("widget ") + c.widget)));
    std::string word;
    double x, y, w, h;
    line >> word >> word >> x >> y >> w >> h;
    // The application's first answers can be late while its toolkit bridge settles.
    std::optional<AXElement> element;
    quillory::testing::waitUntil(
        [&] {
          element = AXInspector::elementAt(ax, Point{x + w / 2, y + h / 2});
          return element && element->title;
        },
        30s);
    ASSERT_TRUE(element) << c.widget;
    EXPECT_EQ(element->role, c.role) << c.widget;
    EXPECT_EQ(element->title, c.title) << c.widget;
  }
}
