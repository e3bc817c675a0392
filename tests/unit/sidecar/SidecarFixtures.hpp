/*
 * Builds the sample documents that the sidecar tests encode, decode and compare. sampleDocument
 * fills the top-level members and then adds one event of each of the seven kinds in a fixed order,
 * taking the nested window and accessibility element from sampleWindow and sampleElement. Each
 * builder reads the same optionals flag, so one call gives either the fully filled variant or the
 * one whose optional members are all absent. The functions are inline, so every test file that
 * includes this header shares one definition.
 */
#pragma once
// Documents shared by the sidecar tests: one event of every kind, with every optional
// member present or with all of them absent.
#include "sidecar/SidecarModel.hpp"

namespace quillory::testing {

inline WindowRef sampleWindow(bool optionals) {
  // Designated initializers leave the title unset here. Only the optionals branch gives it a
  // value, so the false variant checks that an absent window title is written and read correctly.
  WindowRef w{.windowId = 4242, .bounds = {10, 20, 800, 600}, .app = {"org.example.Editor", "Editor", 311}};
  if (optionals) w.title = "Untitled — Editor";
  return w;
}

inline AXElement sampleElement(bool optionals) {
  // Only role is given. Every other member of the element stays absent unless optionals is true.
  AXElement e{.role = "AXButton"};
  if (optionals) {
    e.subrole = "AXCloseButton";
    e.identifier = "close";
    e.title = "Close";
    e.label = "Close the window";
    e.value = "1";
    e.help = "Closes this window";
    e.frame = GlobalRect{12.5, 30.25, 24, 24};
    // The third node names only its role, so the path holds a node whose other members are left to
    // their defaults.
    e.path =
        std::vector<AXPathNode>{{"AXApplication", "Editor", 0}, {"AXWindow", "Untitled", 1}, {"AXGroup"}};
  }
  return e;
}

inline SidecarDocument sampleDocument(bool optionals) {
  SidecarDocument d{
      .recordingId = "5f0c2a8e-3b1d-4c6e-9a7f-0123456789ab",
      .createdAt = "2025-03-14T09:26:53.589Z",
      .timebase = {"2025-03-14T09:26:53.589Z"},
      .recorder = {.name = "Quillory", .version = "0.1.0", .os = "Debian GNU/Linux 12"},
      .displays = {{.displayId = 1, .bounds = {0, 0, 1920, 1080}, .scaleFactor = 1, .isPrimary = true}},
      .media = {.videoPath = "recording.mov",
                .durationMs = 12345.678,
                .width = 1920,
                .height = 1080,
                .fps = 60,
                .hasSystemAudio = true,
                .hasMicrophone = false},
  };
  ClickEvent click{.id = "evt-0001",
                   .t = 0.1,
                   .button = ClickEvent::Button::right,
                   .clickCount = 2,
                   .point = {100.5, 200.25}};
  KeyPressEvent key{.id = "evt-0002", .t = 1500, .keys = "cmd+s", .isTextEntry = true, .redacted = false};
  ScrollEvent scroll{.id = "evt-0003",
                     .t = 2000.5,
                     .point = {5, 6},
                     .deltaX = -1.5,
                     .deltaY = 3,
                     .phase = ScrollEvent::Phase::changed};
  CursorMoveEvent move{.id = "evt-0004", .t = 2500, .point = {-20, 1e-3}};
  AppSwitchEvent swap{.id = "evt-0005", .t = 3000, .to = {"org.example.Terminal", "Terminal", 900}};
  // Built positionally rather than with designated initializers. The model test asserts that
  // WindowChangeEvent has no default constructor, so its window must always be supplied.
  WindowChangeEvent change{"evt-0006", 3500, WindowChangeEvent::Change::resized, sampleWindow(optionals)};
  KeyframeEvent keyframe{.id = "evt-0007", .t = 12345.678, .source = KeyframeEvent::Source::manual};
  if (optionals) {
    d.recorder.deviceModel = "Standard PC (Q35 + ICH9, 2009)";
    d.media.captureRect = GlobalRect{10, 20, 800, 600};
    d.redaction = RedactionInfo{.keystrokeCharacters = true, .windowTitles = false};
    // All five modifiers are listed, so each modifier name makes a round trip through the encoder.
    click.modifiers = std::vector<Modifier>{Modifier::command, Modifier::shift, Modifier::option,
                                            Modifier::control, Modifier::function};
    click.element = sampleElement(true);
    click.window = sampleWindow(true);
    click.inaccessibleApp = AppRef{"chromium", "Chromium", 4711};
    // The characters mix a quote, a backslash, a newline and a non-ASCII letter, so the encoder
    // has to escape them.
    key.characters = "s\"\\\n\u00e9";
    // The key press gets an element and window built without their optionals. This covers a
    // present member whose own sub-members are absent.
    key.element = sampleElement(false);
    key.window = sampleWindow(false);
    scroll.window = sampleWindow(true);
    move.window = sampleWindow(false);
    swap.from = AppRef{"unknown", "Unknown", 1};
    keyframe.label = "Save";
    keyframe.reason = "window resized";
    keyframe.confidence = 0.875;
  }
  // Tests reach events by position, so this order is relied on. For example, index 3 is the cursor
  // move and index 6 the keyframe in the non-finite test, and index 4 is the app switch in the
  // golden test.
  d.events = {click, key, scroll, move, swap, change, keyframe};
  return d;
}

}  // namespace quillory::testing
