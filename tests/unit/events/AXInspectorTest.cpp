/*
 * Unit tests for AXInspector::elementAt, run against a FakeAccessibility tree in which ax.hit is
 * the node the platform hit test answers. Each test hangs nodes under the fixture's application
 * and window, asks at one point, and checks which element gets described. A text, image or plain
 * group under a control is replaced by that control, climbing stops after three levels, and role
 * and frame fall back to the hit node. The path holds at most five ancestors and never the
 * application, and empty strings come out as absent fields. The file also pins looksLikeClassName
 * and the exact set in containerRoles.
 */
#include <gtest/gtest.h>

#include <functional>

#include "events/AXInspector.hpp"
#include "fakes/FakeInteraction.hpp"

using namespace quillory;
using fakes::FakeAccessibility;
using Node = FakeAccessibility::NodeRef;

namespace {

// app > window > toolbar-ish group chain built per test; every test asks at (10.4, 20.6).
struct InspectorTest : ::testing::Test {
  // One fake per test, kept across every clickOn call in it, so its query counters and attributes
  // accumulate until a test resets them.
  FakeAccessibility ax;
  Node app = FakeAccessibility::node("AXApplication", "Editor");
  Node window = FakeAccessibility::node("AXWindow", "Untitled", app);

  // Sets the hit target, then asks at the fixed point. The answer is nullopt when nothing is hit
  // or access is not trusted, as the last element test shows.
  std::optional<AXElement> clickOn(const Node& hit) {
    ax.hit = hit;
    // The fractional coordinates let the first test check that they reach the platform as
    // single-precision floats.
    return AXInspector::elementAt(ax, Point{10.4, 20.6});
  }
};

// Builds an expected path. An empty title becomes nullopt, which matches the rule that empty texts
// are absent, and the third field is always nullopt.
std::vector<AXPathNode> path(std::initializer_list<std::pair<std::string, std::string>> nodes) {
  std::vector<AXPathNode> out;
  for (auto& [role, title] : nodes)
    out.push_back(AXPathNode{role, title.empty() ? std::nullopt : std::optional(title), std::nullopt});
  return out;
}

}  // namespace

TEST_F(InspectorTest, UntitledTextInsideAButtonDescribesTheButton) {
  auto button = FakeAccessibility::node("AXButton", "Save", window);
  FakeAccessibility::setFrame(button, 100, 200, 80, 24);
  auto text = FakeAccessibility::node("AXStaticText", "", button);
  // The text's own frame holds the point, yet the result carries the button's frame, because the
  // button is the element described.
  FakeAccessibility::setFrame(text, 4, 14, 40, 16);  // holds the point asked

  auto e = clickOn(text);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->role, "AXButton");
  EXPECT_EQ(e->title, "Save");
  EXPECT_EQ(e->frame, (GlobalRect{100, 200, 80, 24}));
  // The path covers only the described button's ancestors below the application, so here it is
  // just the window.
  EXPECT_EQ(e->path, path({{"AXWindow", "Untitled"}}));
  EXPECT_FALSE(e->value);
  // single precision, as the platform call takes it
  EXPECT_EQ(ax.positionsAsked(), (std::vector<std::pair<float, float>>{{10.4f, 20.6f}}));
}

// The check box has neither title nor description and is still chosen, because its role alone puts
// it among the container roles.
TEST_F(InspectorTest, AControlAncestorIsTakenEvenWithoutTitleOrDescription) {
  auto check = FakeAccessibility::node("AXCheckBox", "", window);
  auto image = FakeAccessibility::node("AXImage", "", check);
  EXPECT_EQ(clickOn(image)->role, "AXCheckBox");
}

// A text or image defers to its control even when it has a title or description of its own. A
// titled element of another role, such as a group, is described itself.
TEST_F(InspectorTest, TextsAndImagesInsideAControlDescribeTheControlAndOtherTitledElementsThemselves) {
  auto button = FakeAccessibility::node("AXButton", "Save", window);
  auto titled = FakeAccessibility::node("AXStaticText", "Save as…", button);
  EXPECT_EQ(clickOn(titled)->role, "AXButton");
  // Each clickOn sets the hit again, so calling it twice on the same node gives the same answer.
  EXPECT_EQ(clickOn(titled)->title, "Save");

  auto described = FakeAccessibility::node("AXImage", "", button);
  // Attributes are written straight into the node's map. Here a described image still yields the
  // enclosing button.
  described->attributes["AXDescription"] = std::string("disk icon");
  EXPECT_EQ(clickOn(described)->role, "AXButton");

  // A titled group under the button keeps its own role and title instead of giving way to the
  // button.
  auto group = FakeAccessibility::node("AXGroup", "Options", button);
  auto e = clickOn(group);
  EXPECT_EQ(e->role, "AXGroup");
  EXPECT_EQ(e->title, "Options");
}

// What a person would say they clicked, over trees as browsers and toolkits build them.
TEST_F(InspectorTest, NamesTheElementAPersonWouldName) {
  // Each case's build runs inside the loop below, adding fresh nodes under the shared window, so
  // earlier cases' nodes stay in the tree but are never hit again.
  struct Case {
    const char* name;
    std::function<Node()> build;  // returns the element the toolkit's hit test answers
    const char* role;
    std::optional<std::string> title;
  };
  // Sets one attribute and returns the same node, so a call to node(...) can be wrapped inline.
  auto attribute = [](const Node& n, const char* key, Accessibility::Value v) {
    n->attributes[key] = std::move(v);
    return n;
  };
  const Case cases[] = {
      {"a link's text",
       [&] {
         return FakeAccessibility::node("AXStaticText", "Docs",
                                        FakeAccessibility::node("AXLink", "Docs", window));
       },
       "AXLink", "Docs"},
      {"an image two levels inside an untitled button",
       [&] {
         // The image sits two levels under an untitled button, within the three-level limit, so
         // the button is taken with no title.
         return FakeAccessibility::node(
             "AXImage", "",
             FakeAccessibility::node("AXGroup", "", FakeAccessibility::node("AXButton", "", window)));
       },
       "AXButton", std::nullopt},
      {"an unnamed text field stays itself, never its window",
       [&] { return FakeAccessibility::node("AXTextField", "", window); }, "AXTextField", std::nullopt},
      {"an unnamed group right in the window stays itself",
       [&] { return FakeAccessibility::node("AXGroup", "", window); }, "AXGroup", std::nullopt},
      {"a class name is no name; the placeholder stands in",
       [&] {
         // A title that looks like a toolkit class name is treated as no name, and the placeholder
         // value takes its place.
         return attribute(FakeAccessibility::node("AXTextField", "GtkEntry", window), "AXPlaceholderValue",
                          std::string("Search"));
       },
       "AXTextField", "Search"},
      {"an unnamed control takes its label's text",
       [&] {
         // The label is a sibling in the window, not a parent. It reaches the field only through
         // the field's AXTitleUIElement attribute.
         auto label = FakeAccessibility::node("AXStaticText", "Name", window);
         return attribute(FakeAccessibility::node("AXTextField", "", window), "AXTitleUIElement",
                          Accessibility::ElementRef(label));
       },
       "AXTextField", "Name"},
      {"a label's text names the check box the label is for",
       [&] {
         // The check box and its label are siblings, and the hit is a text inside the label. The
         // label's AXLabelFor points at the check box, which is described with the label's text.
         auto check = FakeAccessibility::node("AXCheckBox", "", window);
         auto label = attribute(FakeAccessibility::node("AXStaticText", "Remember me", window), "AXLabelFor",
                                Accessibility::ElementRef(check));
         return FakeAccessibility::node("AXStaticText", "Remember me", label);
       },
       "AXCheckBox", "Remember me"},
      {"a titled control keeps its own title over its label's",
       [&] {
         // Here the hit is the label itself. Its target already has a title, and that title wins
         // over the label's text.
         auto radio = FakeAccessibility::node("AXRadioButton", "Large", window);
         return attribute(FakeAccessibility::node("AXStaticText", "Size", window), "AXLabelFor",
                          Accessibility::ElementRef(radio));
       },
       "AXRadioButton", "Large"},
  };
  for (const auto& c : cases) {
    auto e = clickOn(c.build());
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->role, c.role) << c.name;
    EXPECT_EQ(e->title, c.title) << c.name;
  }
  // These four checks pin the rule. Only a prefix followed by a space-free remainder that starts
  // uppercase counts. A bare prefix, a remainder with a space, and a lowercase remainder do not.
  EXPECT_TRUE(AXInspector::looksLikeClassName("GtkBox"));
  EXPECT_FALSE(AXInspector::looksLikeClassName("Gtk"));
  EXPECT_FALSE(AXInspector::looksLikeClassName("Gtk settings"));
  EXPECT_FALSE(AXInspector::looksLikeClassName("Gtkfoo"));
}

// The chain is leaf > g1 > g2 > g3 > button, so the button is four levels up. The climb stops at
// g3, which is the only group given a frame so the result can be told apart.
TEST_F(InspectorTest, ClimbsAtMostThreePlainLevels) {
  auto control = FakeAccessibility::node("AXButton", "Far away", window);
  auto g3 = FakeAccessibility::node("AXGroup", "", control);
  auto g2 = FakeAccessibility::node("AXGroup", "", g3);
  auto g1 = FakeAccessibility::node("AXGroup", "", g2);
  auto leaf = FakeAccessibility::node("AXStaticText", "", g1);
  FakeAccessibility::setFrame(g3, 1, 2, 3, 4);

  auto e = clickOn(leaf);
  EXPECT_EQ(e->role, "AXGroup");
  EXPECT_EQ(e->frame, (GlobalRect{1, 2, 3, 4}));  // g3, the third ancestor
  // The path is built from g3's ancestors, so it starts from the window and ends at the button
  // that was out of reach.
  EXPECT_EQ(e->path, path({{"AXWindow", "Untitled"}, {"AXButton", "Far away"}}));
}

// A roleless but titled parent is described with its title, taking the role from the hit text.
// When both have no role, the fixed "AXUnknown" is used.
TEST_F(InspectorTest, RoleFallsBackToTheHitElementThenToUnknown) {
  auto roleless = FakeAccessibility::node("", "Titled but roleless", window);
  auto text = FakeAccessibility::node("AXStaticText", "", roleless);
  EXPECT_EQ(clickOn(text)->role, "AXStaticText");
  EXPECT_EQ(clickOn(text)->title, "Titled but roleless");

  auto bare = FakeAccessibility::node("", "", roleless);
  EXPECT_EQ(clickOn(bare)->role, "AXUnknown");
}

// Parent width 0 or height 0 falls back to the hit's frame when that frame has positive width and
// height. Parent 0x0 with a hit of 0x3 gives no frame. The negative-width case has no hit frame,
// so there is nothing to fall back to.
TEST_F(InspectorTest, FrameFallsBackToTheHitElementOnlyWhenThatHasAPositiveSize) {
  struct Case {
    const char* name;
    GlobalRect parentFrame;
    std::optional<GlobalRect> hitFrame;
    std::optional<GlobalRect> expected;
  };
  const Case cases[] = {
      {"parent zero width", {5, 5, 0, 10}, GlobalRect{7, 17, 6, 6}, GlobalRect{7, 17, 6, 6}},
      {"parent zero height", {5, 5, 10, 0}, GlobalRect{7, 17, 6, 6}, GlobalRect{7, 17, 6, 6}},
      {"parent negative", {5, 5, -1, 10}, std::nullopt, std::nullopt},
      {"hit also empty", {5, 5, 0, 0}, GlobalRect{7, 7, 0, 3}, std::nullopt},
      {"parent fine", {5, 5, 10, 10}, GlobalRect{7, 17, 6, 6}, GlobalRect{5, 5, 10, 10}},
  };
  for (const auto& c : cases) {
    auto button = FakeAccessibility::node("AXButton", "OK", window);
    FakeAccessibility::setFrame(button, c.parentFrame.x, c.parentFrame.y, c.parentFrame.width,
                                c.parentFrame.height);
    auto hit = FakeAccessibility::node("AXStaticText", "", button);
    // Without hitFrame, the hit node gets no position or size attributes at all.
    if (c.hitFrame)
      FakeAccessibility::setFrame(hit, c.hitFrame->x, c.hitFrame->y, c.hitFrame->width, c.hitFrame->height);
    EXPECT_EQ(clickOn(hit)->frame, c.expected) << c.name;
  }
}

// Position stored as a size value makes the frame absent even though the size is fine. Both
// attributes must hold the right kind.
TEST_F(InspectorTest, AGeometryValueOfTheWrongKindGivesNoFrame) {
  auto button = FakeAccessibility::node("AXButton", "OK", window);
  button->attributes["AXPosition"] = Accessibility::Size{1, 2};
  button->attributes["AXSize"] = Accessibility::Size{10, 10};
  EXPECT_FALSE(clickOn(button)->frame);
}

TEST_F(InspectorTest, PathHoldsAtMostFiveNearestAncestorsOutermostFirstAndNeverTheApplication) {
  // two elements, then the application
  auto panel = FakeAccessibility::node("AXGroup", "", window);
  auto button = FakeAccessibility::node("AXButton", "OK", panel);
  // The application is not in the path, and the untitled panel appears with an absent title.
  EXPECT_EQ(clickOn(button)->path, path({{"AXWindow", "Untitled"}, {"AXGroup", ""}}));

  // deep nesting: exactly five, the nearest ones
  Node parentNode = window;
  // Seven nested groups g1..g7. The button's five nearest ancestors are g3..g7, listed outermost
  // first, so the window, g1 and g2 are dropped.
  for (int i = 1; i <= 7; ++i)
    parentNode = FakeAccessibility::node("AXGroup", "g" + std::to_string(i), parentNode);
  auto deep = FakeAccessibility::node("AXButton", "Deep", parentNode);
  EXPECT_EQ(
      clickOn(deep)->path,
      path({{"AXGroup", "g3"}, {"AXGroup", "g4"}, {"AXGroup", "g5"}, {"AXGroup", "g6"}, {"AXGroup", "g7"}}));

  // directly under the application: no path at all
  auto topLevel = FakeAccessibility::node("AXWindow", "Lonely", app);
  // With only the application above it, the path is nullopt rather than an empty list.
  EXPECT_FALSE(clickOn(topLevel)->path);
}

TEST_F(InspectorTest, AnAncestorWithoutReadableRoleEndsThePath) {
  auto unreadable = FakeAccessibility::node("AXGroup", "", window);
  // Every read of AXRole on this node fails, so the path stops just below it.
  unreadable->failing.insert("AXRole");
  auto toolbar = FakeAccessibility::node("AXToolbar", "Main", unreadable);
  auto button = FakeAccessibility::node("AXButton", "OK", toolbar);
  EXPECT_EQ(clickOn(button)->path, path({{"AXToolbar", "Main"}}));

  auto right = FakeAccessibility::node("AXButton", "OK", unreadable);
  // A button whose parent is the unreadable node gets no path at all.
  EXPECT_FALSE(clickOn(right)->path);
}

TEST_F(InspectorTest, EmptyTextsAreAbsentNeverEmpty) {
  auto button = FakeAccessibility::node("AXButton", "", window);
  auto glyph = FakeAccessibility::node("AXImage", "", button);
  // The chained assignment writes the same empty string into both the glyph and the button.
  for (auto key : {"AXTitle", "AXDescription", "AXHelp", "AXSubrole", "AXIdentifier"})
    glyph->attributes[key] = button->attributes[key] = std::string();
  auto e = clickOn(glyph);
  ASSERT_TRUE(e);
  // Full equality shows that only role and path are set. Title, description, help, subrole,
  // identifier, frame and value are all absent.
  EXPECT_EQ(*e, (AXElement{.role = "AXButton", .path = path({{"AXWindow", "Untitled"}})}));

  button->attributes["AXHelp"] = std::string("Saves the file");
  button->attributes["AXSubrole"] = std::string("AXToggle");
  button->attributes["AXIdentifier"] = std::string("save");
  e = clickOn(glyph);
  EXPECT_EQ(e->help, "Saves the file");
  EXPECT_EQ(e->subrole, "AXToggle");
  EXPECT_EQ(e->identifier, "save");
}

TEST_F(InspectorTest, NothingAtThePointOrNoAccessGivesNoElement) {
  // A null hit means nothing is at the point, and no element is returned.
  EXPECT_FALSE(clickOn(nullptr));

  ax.trusted = false;
  // The counter is reset so the check below proves that an untrusted call makes no query at all.
  ax.queries = 0;
  EXPECT_FALSE(clickOn(FakeAccessibility::node("AXButton", "OK", window)));
  EXPECT_EQ(ax.queries, 0);
}

// The count of ten and the membership loop together fix the set exactly, so adding or removing a
// role breaks this test.
TEST(ContainerRoles, HoldsTheTenControlRoles) {
  const auto& roles = AXInspector::containerRoles();
  EXPECT_EQ(roles.size(), 10u);
  for (auto role : {"AXButton", "AXMenuItem", "AXMenuBarItem", "AXCheckBox", "AXRadioButton", "AXLink",
                    "AXPopUpButton", "AXTabGroup", "AXComboBox", "AXToolbarButton"})
    EXPECT_TRUE(roles.contains(role)) << role;
}
