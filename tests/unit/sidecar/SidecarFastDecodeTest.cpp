// The fast path must never answer differently from the tree decoder: a text it takes
// decodes to the same document, and every text the tree refuses it refuses too, so that the
// tree's message is the one reported.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "SidecarFixtures.hpp"
#include "sidecar/SidecarJson.hpp"
#include "sidecar/SidecarJsonFastDecode.hpp"

namespace quillory {
namespace {

using nlohmann::json;
using sidecar_json::decodeFast;
using sidecar_json::decodeWithTree;

json sampleTree(bool optionals = true) {
  return json::parse(SidecarJson::encode(testing::sampleDocument(optionals)).value());
}

// The sample document with the raw JSON text `value` spliced in at `pointer`.
std::string withValue(const char* pointer, std::string_view value) {
  json tree = sampleTree();
  tree[json::json_pointer(pointer)] = "@value@";
  std::string text = tree.dump();
  constexpr std::string_view placeholder = "\"@value@\"";
  return text.replace(text.find(placeholder), placeholder.size(), value);
}

// Where a spliced value goes: a string member, a number member, a member nobody reads.
constexpr const char* kStringMember = "/events/0/element/title";
constexpr const char* kNumberMember = "/events/0/point/x";
constexpr const char* kIntegerMember = "/events/0/element/path/1/index";
constexpr const char* kUnknownMember = "/events/0/element/extra";

void expectSameAsTree(std::string_view text, bool fastTakesIt) {
  SidecarDocument fast, tree;
  std::string error;
  bool fastOk = decodeFast(text, fast);
  bool treeOk = decodeWithTree(text, tree, error);
  EXPECT_EQ(fastOk, fastTakesIt) << text;
  if (fastOk) {
    ASSERT_TRUE(treeOk) << text;
    EXPECT_EQ(fast, tree) << text;
    EXPECT_EQ(SidecarJson::encode(fast).value(), SidecarJson::encode(tree).value()) << text;  // -0.0 too
  }
}

TEST(SidecarFastDecode, TakesWhatWritersProduceWithTheTreesResult) {
  for (bool optionals : {true, false}) {
    std::string pretty = SidecarJson::encode(testing::sampleDocument(optionals)).value();
    expectSameAsTree(pretty, true);
    expectSameAsTree("\xEF\xBB\xBF" + pretty, true);
    expectSameAsTree(sampleTree(optionals).dump(), true);  // compact, keys sorted: "type" after the rest
  }
  json odd = sampleTree();
  odd["producedBy"] = {{"nested", {1, {{"deep", {true, false, nullptr, -1.5e-3}}}}}};
  odd["events"][0]["button"] = "left";
  odd["events"][2]["button"] = nullptr;  // not a scroll member: ignored
  odd["events"][0]["window"] = nullptr;
  odd["redaction"] = nullptr;
  expectSameAsTree(odd.dump(), true);

  struct Case {
    const char* pointer;
    const char* value;
  };
  for (auto [pointer, value] : std::initializer_list<Case>{
           {kStringMember, R"("tab\t quote\" slash\/ \u00e9 \ud83d\ude00 \u0000 end")"},
           {kStringMember, "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF\""},
           {kNumberMember, "-0"},  // an integer zero in the tree: +0.0
           {kNumberMember, "-0.0"},
           {kNumberMember, "-0e3"},
           {kNumberMember, "9007199254740993"},
           {kNumberMember, "18446744073709551615"},
           {kNumberMember, "-123456789012345678901234567890"},
           {kNumberMember, "0.1e-300"},
           {kNumberMember, "1.7976931348623157e308"},
           {kIntegerMember, "-0.0"},
           {kIntegerMember, "1.500e3"},
           {kIntegerMember, "-9223372036854775808"},
           {kIntegerMember, "0e999999999999"},
           {kUnknownMember, R"({"a": [{"b": "\ud800\udc00"}, [], {}]})"},
       }) {
    SCOPED_TRACE(value);
    expectSameAsTree(withValue(pointer, value), true);
  }
}

TEST(SidecarFastDecode, RefusesWhatTheTreeRefusesOrMightReadOtherwise) {
  for (std::string_view value : {"\"\xC0\x80\"",
                                 "\"\xED\xA0\x80\"",
                                 "\"\xF4\x90\x80\x80\"",
                                 "\"\xF5\x80\x80\x80\"",
                                 "\"\xE2\x82\"",
                                 "\"\x80\"",
                                 R"("\ud800")",
                                 R"("\udc00\ud800")",
                                 R"("\ud800\u0041")",
                                 R"("\x41")",
                                 R"("\u12G4")",
                                 "\"a\tb\"",
                                 "\"open",
                                 "01",
                                 "1.",
                                 ".5",
                                 "-",
                                 "+1",
                                 "1e",
                                 "1e+",
                                 "0x10",
                                 "tru",
                                 "nulls",
                                 "[1,]",
                                 "{\"a\":1,}",
                                 "{\"a\" 1}",
                                 "{1:2}",
                                 "[1 2]",
                                 "1e999",
                                 "-1e999",
                                 "NaN"}) {
    for (const char* pointer : {kStringMember, kNumberMember, kIntegerMember, kUnknownMember}) {
      std::string text = withValue(pointer, value);
      SidecarDocument ignored;
      std::string error;
      EXPECT_FALSE(decodeWithTree(text, ignored, error)) << pointer << " " << value;
      EXPECT_FALSE(decodeFast(text, ignored)) << pointer << " " << value;
    }
  }
  std::string pretty = SidecarJson::encode(testing::sampleDocument(true)).value();
  for (std::string text : {" \xEF\xBB\xBF" + pretty, "\xEF\xBB" + pretty, pretty + " x"}) {
    SidecarDocument ignored;
    std::string error;
    EXPECT_FALSE(decodeWithTree(text, ignored, error));
    EXPECT_FALSE(decodeFast(text, ignored));
  }
}

TEST(SidecarFastDecode, LeavesToTheTreeWhatItDoesNotRepeat) {
  // Duplicate members (the tree keeps the last), values on the edge of underflow, a member
  // of another kind of event holding what that kind would refuse, and nesting deeper than
  // the fast reader recurses, a NUL byte after the document (the tree's parser takes it for
  // the end): the tree answers.
  std::string duplicate = sampleTree().dump();
  duplicate.insert(1, R"("recordingId":"first",)");
  std::string deep = withValue(kUnknownMember, std::string(5000, '[') + std::string(5000, ']'));
  for (const std::string& text :
       {duplicate, withValue(kNumberMember, "1e-400"), withValue(kIntegerMember, "-1e-400"),
        withValue("/events/2/button", "42"), withValue("/events/2/inaccessibleApp", "42"), deep,
        sampleTree().dump() + std::string(1, '\0') + "ignored"}) {
    SidecarDocument fast;
    EXPECT_FALSE(decodeFast(text, fast));
    EXPECT_TRUE(SidecarJson::decode(text).has_value());
  }
  EXPECT_EQ(SidecarJson::decode(duplicate)->recordingId, testing::sampleDocument(true).recordingId);
}

}  // namespace
}  // namespace quillory
