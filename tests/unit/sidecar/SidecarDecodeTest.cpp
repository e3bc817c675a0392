#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SidecarFixtures.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory {
namespace {

using nlohmann::json;

// The full sample document as a JSON tree, to be spoiled one member at a time.
// events: [0] click, [1] keyPress, [2] scroll, [3] cursorMove, [4] appSwitch,
// [5] windowChange, [6] keyframe.
json sampleTree() { return json::parse(SidecarJson::encode(testing::sampleDocument(true)).value()); }

// Sets the member at `pointer` to the JSON text `replacement`, spliced in as it stands so
// that number texts reach the decoder unrounded, or removes the member when null.
std::string spoiled(const char* pointer, const char* replacement) {
  json tree = sampleTree();
  json::json_pointer at(pointer);
  if (!replacement) {
    tree[at.parent_pointer()].erase(at.back());
    return tree.dump();
  }
  constexpr std::string_view placeholder = "\"@replacement@\"";
  tree[at] = "@replacement@";
  std::string text = tree.dump();
  return text.replace(text.find(placeholder), placeholder.size(), replacement);
}

struct Failure {
  const char* condition;
  const char* pointer;
  const char* replacement;  // null: the member is removed
  const char* message;
};

TEST(SidecarDecode, EveryFailureNamesTheMemberThatFailed) {
  const Failure failures[] = {
      {"top level not an object", "", "[1, 2]", "top level: expected an object"},
      {"record not an object", "/timebase", "\"ms\"", "timebase: expected an object"},
      {"nested record not an object", "/events/0/point", "[1, 2]", "events[0].point: expected an object"},
      {"list element not an object", "/displays/0", "7", "displays[0]: expected an object"},
      {"event not an object", "/events/2", "\"scroll\"", "events[2]: expected an object"},
      {"required missing", "/media/width", nullptr, "media.width: required member is missing"},
      {"required missing in event", "/events/5/window", nullptr,
       "events[5].window: required member is missing"},
      {"required missing deep", "/events/0/element/path/1/role", nullptr,
       "events[0].element.path[1].role: required member is missing"},
      {"required null", "/events/3/point", "null", "events[3].point: required member is null"},
      {"application of a click's mark without name", "/events/0/inaccessibleApp/name", nullptr,
       "events[0].inaccessibleApp.name: required member is missing"},
      {"required list null", "/events", "null", "events: required member is null"},
      {"double not a number", "/events/3/point/x", "\"1\"", "events[3].point.x: expected a number"},
      {"text not a string", "/recordingId", "5", "recordingId: expected a string"},
      {"optional text not a string", "/events/0/element/title", "false",
       "events[0].element.title: expected a string"},
      {"boolean given as number", "/displays/0/isPrimary", "1",
       "displays[0].isPrimary: expected true or false"},
      {"list not an array", "/displays", "{}", "displays: expected an array"},
      {"optional list not an array", "/events/0/element/path", "{}",
       "events[0].element.path: expected an array"},
      {"integer given as string", "/events/0/clickCount", "\"2\"",
       "events[0].clickCount: expected an integer"},
      {"integer not whole", "/events/0/clickCount", "2.5", "events[0].clickCount: expected a whole number"},
      {"optional integer not whole", "/events/0/element/path/0/index", "0.5",
       "events[0].element.path[0].index: expected a whole number"},
      {"integer above 64 bits", "/events/4/to/pid", "9223372036854775808",
       "events[4].to.pid: integer does not fit in 64 bits"},
      {"integer far above 64 bits", "/media/height", "1e300",
       "media.height: integer does not fit in 64 bits"},
      {"integer just above 64 bits as float", "/displays/0/displayId", "9.3e18",
       "displays[0].displayId: integer does not fit in 64 bits"},
      {"integer below 64 bits", "/events/5/window/windowId", "-9223372036854775809",
       "events[5].window.windowId: integer does not fit in 64 bits"},
      {"integer below 64 bits that rounds to -2^63", "/events/4/from/pid", "-9223372036854775808.5",
       "events[4].from.pid: integer does not fit in 64 bits"},
      {"integer with a fraction lost to rounding", "/events/4/to/pid", "9007199254740993.5",
       "events[4].to.pid: expected a whole number"},
      {"integer that underflows to zero", "/events/0/clickCount", "1e-400",
       "events[0].clickCount: expected a whole number"},
      {"closed-set name in other case", "/events/0/button", "\"Left\"",
       "events[0].button: \"Left\" is not one of left, right, other"},
      {"closed-set name unknown", "/events/2/phase", "\"momentum\"",
       "events[2].phase: \"momentum\" is not one of began, changed, ended"},
      {"closed-set name too long to quote whole", "/events/0/button",
       "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"",
       "events[0].button: \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\" is not one of "
       "left, right, "
       "other"},
      {"closed-set value not a string", "/events/6/source", "0", "events[6].source: expected a string"},
      {"closed-set in a list", "/events/0/modifiers/2", "\"alt\"",
       "events[0].modifiers[2]: \"alt\" is not one of command, shift, option, control, function"},
      {"event without type", "/events/1/type", nullptr, "events[1].type: required member is missing"},
      {"event type null", "/events/1/type", "null", "events[1].type: required member is null"},
      {"event type names no kind", "/events/1/type", "\"tap\"",
       "events[1].type: \"tap\" is not one of click, keyPress, scroll, cursorMove, appSwitch, windowChange, "
       "keyframe"},
      {"event type not a string", "/events/1/type", "1", "events[1].type: expected a string"},
      {"event members follow its type", "/events/3/type", "\"windowChange\"",
       "events[3].change: required member is missing"},
  };
  for (const auto& f : failures) {
    auto document = SidecarJson::decode(spoiled(f.pointer, f.replacement));
    ASSERT_FALSE(document.has_value()) << f.condition;
    EXPECT_EQ(document.error().localizedDescription(), f.message) << f.condition;
  }
}

TEST(SidecarDecode, TextThatIsNotJsonFails) {
  for (std::string_view text : {"", "{", "{\"schemaVersion\": }", "nul", "{} {}", "\xff\xfe{}",
                                "{\"recordingId\": \"\xc3\x28\"}", "[1e999]"}) {
    auto document = SidecarJson::decode(text);
    ASSERT_FALSE(document.has_value()) << text;
    EXPECT_TRUE(document.error().localizedDescription().starts_with("top level: not valid JSON"))
        << document.error().localizedDescription();
  }
}

TEST(SidecarDecode, AcceptsWhatAnyWriterMayProduce) {
  json tree = sampleTree();
  tree["producedBy"] = "a script";  // unknown keys, at every level
  tree["media"]["codec"] = "h264";
  tree["events"][0]["element"]["path"][0]["extra"] = {1, 2};
  tree["events"][0]["window"] = nullptr;  // null optional: absent
  tree["redaction"] = nullptr;
  tree["events"][1]["t"] = 1500;          // whole number where a double goes
  tree["events"][0]["clickCount"] = 3.0;  // whole value written with a fraction
  tree["events"][4]["to"]["pid"] = json::parse("-9223372036854775808");
  tree["events"][4]["from"]["pid"] = json::parse("9223372036854775807");
  tree["events"][5]["window"]["windowId"] = json::parse("4e3");
  tree["displays"][0]["displayId"] = json::parse("1.5e1");
  tree["events"][0]["element"]["path"][0]["index"] = json::parse("-0.0");
  tree["schemaVersion"] = "7.1";  // any version is read and kept

  auto document = SidecarJson::decode(tree.dump());
  ASSERT_TRUE(document.has_value()) << document.error().localizedDescription();
  const auto& click = *document->events[0].as<ClickEvent>();
  EXPECT_FALSE(click.window.has_value());
  EXPECT_FALSE(document->redaction.has_value());
  EXPECT_EQ(document->events[1].t(), 1500.0);
  EXPECT_EQ(click.clickCount, 3);
  EXPECT_EQ(document->events[4].as<AppSwitchEvent>()->to.pid, INT64_MIN);
  EXPECT_EQ(document->events[4].as<AppSwitchEvent>()->from->pid, INT64_MAX);
  EXPECT_EQ(document->events[5].as<WindowChangeEvent>()->window.windowId, 4000);
  EXPECT_EQ(document->displays[0].displayId, 15);
  EXPECT_EQ(click.element->path->at(0).index, 0);
  EXPECT_EQ(document->schemaVersion, "7.1");

  tree["events"][3]["type"] = "cursorMove";
  EXPECT_EQ(SidecarJson::decode(tree.dump())->events[3].type(), SidecarEventType::cursorMove);
}

}  // namespace
}  // namespace quillory
