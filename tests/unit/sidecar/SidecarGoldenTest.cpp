/*
 * Checks that encoding a small fixed document yields exactly the bytes of kGolden, and that
 * decoding those bytes gives the same document back. The test starts from the sample without
 * optionals, then gives the click an element and the app switch a from app, so a few nested
 * optional members appear. The golden text shows keys sorted at every level and two-space
 * indentation. Double members are written with a fraction, such as 1920.0 for a display width,
 * while integer members such as the media width stay bare. Absent members are left out entirely.
 */
#include <gtest/gtest.h>

#include "SidecarFixtures.hpp"
#include "sidecar/SidecarJson.hpp"

namespace quillory {
namespace {

// The exact bytes the recorder writes: a change of key order, of what is left out or of
// how numbers are written shows here first.
constexpr std::string_view kGolden = R"golden(
{
  "createdAt": "2025-03-14T09:26:53.589Z",
  "displays": [
    {
      "bounds": {
        "height": 1080.0,
        "width": 1920.0,
        "x": 0.0,
        "y": 0.0
      },
      "displayId": 1,
      "isPrimary": true,
      "scaleFactor": 1.0
    }
  ],
  "events": [
    {
      "button": "right",
      "clickCount": 2,
      "element": {
        "path": [
          {
            "role": "AXWindow",
            "title": "Doc"
          }
        ],
        "role": "AXButton",
        "title": "Save"
      },
      "id": "evt-0001",
      "point": {
        "x": 100.5,
        "y": 200.25
      },
      "t": 0.1,
      "type": "click"
    },
    {
      "id": "evt-0002",
      "isTextEntry": true,
      "keys": "cmd+s",
      "redacted": false,
      "t": 1500.0,
      "type": "keyPress"
    },
    {
      "deltaX": -1.5,
      "deltaY": 3.0,
      "id": "evt-0003",
      "phase": "changed",
      "point": {
        "x": 5.0,
        "y": 6.0
      },
      "t": 2000.5,
      "type": "scroll"
    },
    {
      "id": "evt-0004",
      "point": {
        "x": -20.0,
        "y": 0.001
      },
      "t": 2500.0,
      "type": "cursorMove"
    },
    {
      "from": {
        "bundleId": "unknown",
        "name": "Unknown",
        "pid": 77
      },
      "id": "evt-0005",
      "t": 3000.0,
      "to": {
        "bundleId": "org.example.Terminal",
        "name": "Terminal",
        "pid": 900
      },
      "type": "appSwitch"
    },
    {
      "change": "resized",
      "id": "evt-0006",
      "t": 3500.0,
      "type": "windowChange",
      "window": {
        "app": {
          "bundleId": "org.example.Editor",
          "name": "Editor",
          "pid": 311
        },
        "bounds": {
          "height": 600.0,
          "width": 800.0,
          "x": 10.0,
          "y": 20.0
        },
        "windowId": 4242
      }
    },
    {
      "id": "evt-0007",
      "source": "manual",
      "t": 12345.678,
      "type": "keyframe"
    }
  ],
  "media": {
    "durationMs": 12345.678,
    "fps": 60.0,
    "hasMicrophone": false,
    "hasSystemAudio": true,
    "height": 1080,
    "videoPath": "recording.mov",
    "width": 1920
  },
  "recorder": {
    "name": "Quillory",
    "os": "Debian GNU/Linux 12",
    "version": "0.1.0"
  },
  "recordingId": "5f0c2a8e-3b1d-4c6e-9a7f-0123456789ab",
  "schemaVersion": "0.0.0",
  "timebase": {
    "startedAt": "2025-03-14T09:26:53.589Z",
    "unit": "ms"
  }
}
)golden";

TEST(SidecarGolden, SmallDocumentEncodesToTheseExactBytes) {
  SidecarDocument document = testing::sampleDocument(false);
  // Index 0 is the click and index 4 the app switch, in sampleDocument's order. as<> returns null
  // for any other kind, so reordering the fixture would dereference a null pointer here.
  document.events[0].as<ClickEvent>()->element =
      AXElement{.role = "AXButton",
                .title = "Save",
                .path = std::vector<AXPathNode>{{.role = "AXWindow", .title = "Doc"}}};
  // The sample without optionals has no from app. This adds one with pid 77, so the golden text
  // also covers a present optional AppRef.
  document.events[4].as<AppSwitchEvent>()->from = AppRef{"unknown", "Unknown", 77};

  auto text = SidecarJson::encode(document);
  // The error's description is printed before the test stops, since nothing below can run without
  // the text.
  ASSERT_TRUE(text.has_value()) << text.error().localizedDescription();
  EXPECT_EQ(*text, kGolden.substr(1));  // the literal starts after its first newline

  // The whole literal is decoded, including its leading newline, which the decoder takes as
  // whitespace before the object.
  auto back = SidecarJson::decode(kGolden);
  ASSERT_TRUE(back.has_value()) << back.error().localizedDescription();
  // This equality shows that 1500.0 reads back as the time 1500 and that members left out of the
  // text come back absent.
  EXPECT_EQ(*back, document);
}

}  // namespace
}  // namespace quillory
