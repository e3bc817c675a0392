/*
 * Exercises SidecarJson encoding and decoding on the sample documents. It covers round trips with
 * and without optionals, bit-exact doubles, and which members get written. It also covers refusing
 * non-finite doubles with a message that names the member's path, and reading back text that is
 * not valid UTF-8. The encoded and decoded helpers record a failure without stopping the test, and
 * return an empty string or a default document so later checks still run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "SidecarFixtures.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory {
namespace {

using nlohmann::json;
using testing::sampleDocument;

std::string encoded(const SidecarDocument& document) {
  auto text = SidecarJson::encode(document);
  EXPECT_TRUE(text.has_value()) << text.error().localizedDescription();
  return text.value_or("");
}

SidecarDocument decoded(std::string_view text) {
  auto document = SidecarJson::decode(text);
  EXPECT_TRUE(document.has_value()) << document.error().localizedDescription();
  return document.value_or(SidecarDocument{});
}

// The parameter is the optionals flag passed to sampleDocument, and the name generator labels the
// two runs.
class SidecarRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(SidecarRoundTrip, EveryRecordKindReadsBackEqualAndWritesBackIdentical) {
  SidecarDocument original = sampleDocument(GetParam());
  std::string text = encoded(original);
  SidecarDocument back = decoded(text);
  EXPECT_EQ(back, original);
  // Re-encoding the decoded document must give identical text. Any member lost or changed on the
  // way back would show here.
  EXPECT_EQ(encoded(back), text);
  EXPECT_EQ(text.find("null"), std::string::npos) << "absent members are left out, never null";
}
INSTANTIATE_TEST_SUITE_P(Optionals, SidecarRoundTrip, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AllPresent" : "AllAbsent"; });

TEST(SidecarJson, DoublesReadBackBitForBit) {
  // The values include the smallest subnormal 5e-324, the largest finite double and negative zero.
  // 9007199254740993.0 already rounds to 9007199254740992 as a literal, so it tests an exact power
  // of two.
  const double values[] = {0.1,    1.0 / 3, 2.0 / 3 * 1e-7, 5e-324, std::numeric_limits<double>::max(),
                           -0.0,   1e21,    123456789.123,  60,     9007199254740993.0,
                           1e-300, -2.5e-8};
  SidecarDocument document = sampleDocument(false);
  document.events.clear();
  // Each value becomes a cursor move's time, and its point carries v and -v. Only t is compared
  // below.
  for (double v : values) document.events.push_back(CursorMoveEvent{.id = "m", .t = v, .point = {v, -v}});
  SidecarDocument back = decoded(encoded(document));
  ASSERT_EQ(back.events.size(), std::size(values));
  for (std::size_t i = 0; i < std::size(values); ++i) {
    // Comparing bit patterns rather than values tells -0.0 apart from 0.0, which == would treat as
    // equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.events[i].t()), std::bit_cast<std::uint64_t>(values[i]))
        << values[i];
  }
}

TEST(SidecarJson, WritesOnlyPresentMembersAndKeepsEmptyRequiredOnes) {
  SidecarDocument document = sampleDocument(false);
  document.events = {ClickEvent{.id = "evt-0001", .t = 3, .point = {1, 2}}};
  json tree = json::parse(encoded(document));
  EXPECT_FALSE(tree.contains("redaction"));
  std::vector<std::string> clickKeys;
  for (auto& [key, value] : tree["events"][0].items()) clickKeys.push_back(key);
  // nlohmann's default object keeps its keys sorted, so this checks which keys are present, not
  // the order in which they were written.
  EXPECT_EQ(clickKeys, (std::vector<std::string>{"button", "clickCount", "id", "point", "t", "type"}));

  document.events.clear();
  document.displays.clear();
  document.recorder.name = "";
  tree = json::parse(encoded(document));
  // Empty required arrays and an empty required string are still written rather than left out.
  EXPECT_EQ(tree["events"], json::array());
  EXPECT_EQ(tree["displays"], json::array());
  EXPECT_EQ(tree["recorder"]["name"], "");
}

TEST(SidecarJson, NonFiniteDoubleIsNotWrittenAndNamesTheMember) {
  struct Case {
    void (*spoil)(SidecarDocument&);
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // bad is static so the capture-less lambdas, which must convert to plain function pointers for
  // Case, can read the current value.
  static double bad;
  for (auto [spoil, message] : {
           // Index 3 is the cursor move in the sample's order; std::get throws if a different kind
           // sits there.
           Case{[](SidecarDocument& d) { std::get<CursorMoveEvent>(d.events[3].value()).t = bad; },
                "events[3].t: not a finite number"},
           Case{[](SidecarDocument& d) { d.media.fps = bad; }, "media.fps: not a finite number"},
           Case{[](SidecarDocument& d) { d.events[0].as<ClickEvent>()->element->frame->x = bad; },
                "events[0].element.frame.x: not a finite number"},
           Case{[](SidecarDocument& d) { d.events[6].as<KeyframeEvent>()->confidence = bad; },
                "events[6].confidence: not a finite number"},
       }) {
    // Each spoil runs with NaN and both infinities on a fresh document, so no earlier spoil
    // carries over.
    for (double value : {nan, inf, -inf}) {
      bad = value;
      SidecarDocument document = sampleDocument(true);
      spoil(document);
      auto text = SidecarJson::encode(document);
      ASSERT_FALSE(text.has_value()) << message;
      EXPECT_EQ(text.error().localizedDescription(), message);
    }
  }
}

TEST(SidecarJson, TextThatIsNotUtf8IsStillWritten) {
  SidecarDocument document = sampleDocument(false);
  // The bytes 0xFF and 0xFE are not valid UTF-8. Encoding still succeeds, and each byte reads back
  // as U+FFFD.
  document.recorder.os = "Linux \xff\xfe";
  SidecarDocument back = decoded(encoded(document));
  EXPECT_EQ(back.recorder.os, "Linux \uFFFD\uFFFD");
}

}  // namespace
}  // namespace quillory
