#include <gtest/gtest.h>

#include <functional>

#include "platform/HostedMenus.hpp"

using namespace quillory;
using namespace std::chrono_literals;

namespace {

MonoTime at(std::chrono::milliseconds ms) { return std::chrono::duration_cast<MonoTime>(ms); }

}  // namespace

TEST(HostedMenusTest, APressBelongsToTheMenuWhileItIsOpenOrWhenThePanelAnsweredIt) {
  // A panel that reports opening and closing: it opens the menu at 10 s and closes it at
  // 12 s. One that does not: it asks for the entries at 20 s and an entry is chosen at
  // 25 s. At 30 s a menu opens and is never reported closed.
  HostedMenus menus;
  menus.aboutToShow(at(10000ms));
  menus.opened(at(10010ms));
  menus.opened(at(11000ms));  // said twice: still the menu opened at 10 s
  menus.closed(at(12000ms));
  menus.closed(at(13000ms));  // closed twice: nothing more
  menus.aboutToShow(at(20000ms));
  menus.chosen(at(25000ms));
  menus.opened(at(30000ms));

  struct Case {
    const char* what;
    std::chrono::milliseconds press;
    std::optional<std::chrono::milliseconds> next;
    bool owned;
  };
  const Case cases[] = {
      {"long before", 5000ms, std::nullopt, false},
      {"the press that showed it", 9900ms, 10500ms, true},
      {"the press before that one", 9800ms, 9900ms, false},
      {"as long before as the panel may answer", 9000ms, std::nullopt, true},
      {"too long before for that", 8999ms, std::nullopt, false},
      {"on an entry", 11500ms, std::nullopt, true},
      {"choosing an entry as it closed", 12000ms, std::nullopt, true},
      {"after it closed", 12001ms, std::nullopt, false},
      {"after the closing said twice", 12500ms, std::nullopt, false},
      {"the press that showed the unreported menu", 19950ms, std::nullopt, true},
      {"elsewhere while it may be open", 22000ms, std::nullopt, false},
      {"the press that chose its entry", 24900ms, std::nullopt, true},
      {"after the choice", 25001ms, std::nullopt, false},
      {"in a menu still open", 45000ms, std::nullopt, true},
  };
  for (const auto& c : cases) {
    std::optional<MonoTime> next;
    if (c.next) next = at(*c.next);
    EXPECT_EQ(menus.ownsPress(at(c.press), next), c.owned) << c.what;
  }
}

TEST(HostedMenusTest, ChoosingAnEntryClosesAMenuReportedOpen) {
  HostedMenus menus;
  menus.opened(at(1000ms));
  menus.chosen(at(2000ms));
  EXPECT_TRUE(menus.ownsPress(at(1500ms), std::nullopt));
  EXPECT_FALSE(menus.ownsPress(at(4000ms), std::nullopt));
}

TEST(HostedMenusTest, OnlyTheLatestNotesAreRemembered) {
  HostedMenus menus;
  for (std::size_t i = 0; i <= HostedMenus::remembered; ++i) {
    menus.opened(at(std::chrono::milliseconds(i * 10000)));
    menus.closed(at(std::chrono::milliseconds(i * 10000 + 100)));
  }
  EXPECT_FALSE(menus.ownsPress(at(50ms), std::nullopt)) << "the first is forgotten";
  EXPECT_TRUE(menus.ownsPress(at(10050ms), std::nullopt));
}
