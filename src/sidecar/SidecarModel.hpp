#pragma once
// The records of "recording.sidecar.json": plain values, copied, never shared.
//
// Every record is an aggregate whose members are declared in the order a builder gives
// them, so both `ClickEvent{.id = "evt-0001", .t = 12.5, ...}` and positional braces work.
// Three members are not given by builders:
//   - each event's `type` is a static constant of its record (it cannot disagree with the
//     record it is on);
//   - `Timebase::unit` defaults to "ms";
//   - `SidecarDocument::schemaVersion` defaults to SidecarSchema::version and is declared
//     last so that positional braces start with `recordingId`.
// `WindowChangeEvent` has a constructor instead: it has no state without a window.
//
// Threads: values only; use from any thread, one thread at a time per object.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Geometry.hpp"

namespace quillory {

namespace SidecarSchema {
// The schema version of every document this system creates.
inline constexpr std::string_view version = "0.0.0";
// True when the first non-empty piece of `version` (split at '.') equals that of
// SidecarSchema::version, compared as text ("00" is not "0").
bool isCompatible(std::string_view version);
}  // namespace SidecarSchema

// ---- closed sets ------------------------------------------------------------------------
// Each set has ClosedSetNames<E>::names, indexed by the enumerator's value; they are the
// exact strings of the file format.
template <class E>
struct ClosedSetNames;

enum class SidecarEventType { click, keyPress, scroll, cursorMove, appSwitch, windowChange, keyframe };
enum class Modifier { command, shift, option, control, function };

template <>
struct ClosedSetNames<SidecarEventType> {
  static constexpr std::array<std::string_view, 7> names{"click",     "keyPress",     "scroll",  "cursorMove",
                                                         "appSwitch", "windowChange", "keyframe"};
};
template <>
struct ClosedSetNames<Modifier> {
  static constexpr std::array<std::string_view, 5> names{"command", "shift", "option", "control", "function"};
};

// The file name of a closed-set value.
template <class E>
constexpr std::string_view name(E value) {
  return ClosedSetNames<E>::names[static_cast<std::size_t>(value)];
}

// The value whose name is exactly `text` (case counts), or nothing.
template <class E>
constexpr std::optional<E> fromName(std::string_view text) {
  const auto& names = ClosedSetNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// ---- geometry (screen points, origin top-left of the main display, y down) ----------------
// Frames are GlobalRect (platform/Geometry.hpp), whose members are the file's names.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// ---- identity ---------------------------------------------------------------------------
struct AppRef {
  std::string bundleId;
  std::string name;
  std::int64_t pid = 0;
  bool operator==(const AppRef&) const = default;
};

struct WindowRef {
  std::int64_t windowId = 0;
  std::optional<std::string> title;
  GlobalRect bounds;
  AppRef app;
  bool operator==(const WindowRef&) const = default;
};

// ---- accessibility ----------------------------------------------------------------------
struct AXPathNode {
  std::string role;
  std::optional<std::string> title;
  std::optional<std::int64_t> index;
  bool operator==(const AXPathNode&) const = default;
};

struct AXElement {
  std::string role = "AXUnknown";
  std::optional<std::string> subrole;
  std::optional<std::string> identifier;
  std::optional<std::string> title;
  std::optional<std::string> label;
  std::optional<std::string> value;
  std::optional<std::string> help;
  std::optional<GlobalRect> frame;
  std::optional<std::vector<AXPathNode>> path;  // outermost first; absent rather than empty
  bool operator==(const AXElement&) const = default;
};

// ---- events (t: milliseconds after Timebase::startedAt) ----------------------------------
struct ClickEvent {
  enum class Button { left, right, other };
  static constexpr SidecarEventType type = SidecarEventType::click;
  std::string id;
  double t = 0;
  Button button = Button::left;
  std::int64_t clickCount = 1;
  Point point;
  std::optional<std::vector<Modifier>> modifiers;
  std::optional<AXElement> element;
  std::optional<WindowRef> window;
  // The application whose window was clicked when it does not expose its controls to the
  // accessibility interface: `element` is then that window at most. Readers that do not
  // know the member ignore it; the editor asks the user to restart that application.
  std::optional<AppRef> inaccessibleApp;
  bool operator==(const ClickEvent&) const = default;
};

struct KeyPressEvent {
  static constexpr SidecarEventType type = SidecarEventType::keyPress;
  std::string id;
  double t = 0;
  std::string keys;
  std::optional<std::string> characters;
  bool isTextEntry = false;
  bool redacted = false;
  std::optional<AXElement> element;
  std::optional<WindowRef> window;
  bool operator==(const KeyPressEvent&) const = default;
};

struct ScrollEvent {
  enum class Phase { began, changed, ended };
  static constexpr SidecarEventType type = SidecarEventType::scroll;
  std::string id;
  double t = 0;
  Point point;
  double deltaX = 0;
  double deltaY = 0;
  Phase phase = Phase::began;
  std::optional<WindowRef> window;
  bool operator==(const ScrollEvent&) const = default;
};

struct CursorMoveEvent {
  static constexpr SidecarEventType type = SidecarEventType::cursorMove;
  std::string id;
  double t = 0;
  Point point;
  std::optional<WindowRef> window;
  bool operator==(const CursorMoveEvent&) const = default;
};

struct AppSwitchEvent {
  static constexpr SidecarEventType type = SidecarEventType::appSwitch;
  std::string id;
  double t = 0;
  std::optional<AppRef> from;  // absent when no application was known before
  AppRef to;
  bool operator==(const AppSwitchEvent&) const = default;
};

struct WindowChangeEvent {
  enum class Change { opened, closed, focused, moved, resized };
  static constexpr SidecarEventType type = SidecarEventType::windowChange;
  std::string id;
  double t = 0;
  Change change;
  WindowRef window;

  // No default constructor: the window is required.
  WindowChangeEvent(std::string id, double t, Change change, WindowRef window)
      : id(std::move(id)), t(t), change(change), window(std::move(window)) {}
  bool operator==(const WindowChangeEvent&) const = default;
};

struct KeyframeEvent {
  // `auto` is a C++ keyword; the enumerator `automatic` is written as "auto".
  enum class Source { automatic, manual };
  static constexpr SidecarEventType type = SidecarEventType::keyframe;
  std::string id;
  double t = 0;
  Source source = Source::automatic;
  std::optional<std::string> label;
  std::optional<std::string> reason;
  std::optional<double> confidence;
  bool operator==(const KeyframeEvent&) const = default;
};

template <>
struct ClosedSetNames<ClickEvent::Button> {
  static constexpr std::array<std::string_view, 3> names{"left", "right", "other"};
};
template <>
struct ClosedSetNames<ScrollEvent::Phase> {
  static constexpr std::array<std::string_view, 3> names{"began", "changed", "ended"};
};
template <>
struct ClosedSetNames<WindowChangeEvent::Change> {
  static constexpr std::array<std::string_view, 5> names{"opened", "closed", "focused", "moved", "resized"};
};
template <>
struct ClosedSetNames<KeyframeEvent::Source> {
  static constexpr std::array<std::string_view, 2> names{"auto", "manual"};
};

// Exactly one event record. The alternatives are in SidecarEventType order, so
// `value().index() == static_cast<size_t>(type())`.
class SidecarEvent {
 public:
  using Value = std::variant<ClickEvent, KeyPressEvent, ScrollEvent, CursorMoveEvent, AppSwitchEvent,
                             WindowChangeEvent, KeyframeEvent>;

  SidecarEvent(ClickEvent e) : value_(std::move(e)) {}
  SidecarEvent(KeyPressEvent e) : value_(std::move(e)) {}
  SidecarEvent(ScrollEvent e) : value_(std::move(e)) {}
  SidecarEvent(CursorMoveEvent e) : value_(std::move(e)) {}
  SidecarEvent(AppSwitchEvent e) : value_(std::move(e)) {}
  SidecarEvent(WindowChangeEvent e) : value_(std::move(e)) {}
  SidecarEvent(KeyframeEvent e) : value_(std::move(e)) {}

  const std::string& id() const {
    return std::visit([](const auto& e) -> const std::string& { return e.id; }, value_);
  }
  double t() const {
    return std::visit([](const auto& e) { return e.t; }, value_);
  }
  SidecarEventType type() const { return static_cast<SidecarEventType>(value_.index()); }

  // The record, when the union holds one of kind T; otherwise null.
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&value_);
  }

  const Value& value() const { return value_; }
  Value& value() { return value_; }

  bool operator==(const SidecarEvent&) const = default;

 private:
  Value value_;
};

// ---- document ---------------------------------------------------------------------------
struct DisplayInfo {
  std::int64_t displayId = 0;
  GlobalRect bounds;
  double scaleFactor = 1;
  bool isPrimary = false;
  bool operator==(const DisplayInfo&) const = default;
};

struct RecorderInfo {
  std::string name;
  std::string version;
  std::string os;
  std::optional<std::string> deviceModel;
  bool operator==(const RecorderInfo&) const = default;
};

struct MediaInfo {
  std::string videoPath;
  double durationMs = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double fps = 0;
  bool hasSystemAudio = false;
  bool hasMicrophone = false;
  std::optional<GlobalRect> captureRect;  // present when less than the whole display was recorded
  bool operator==(const MediaInfo&) const = default;
};

struct Timebase {
  std::string startedAt;  // ISO 8601 UTC with milliseconds, e.g. 2025-03-14T09:26:53.589Z
  std::string unit = "ms";
  bool operator==(const Timebase&) const = default;
};

struct RedactionInfo {
  bool keystrokeCharacters = false;
  bool windowTitles = false;
  bool operator==(const RedactionInfo&) const = default;
};

struct SidecarDocument {
  std::string recordingId;
  std::string createdAt;
  Timebase timebase;
  RecorderInfo recorder;
  std::vector<DisplayInfo> displays;
  MediaInfo media;
  std::optional<RedactionInfo> redaction;
  std::vector<SidecarEvent> events;
  // Declared last so builders leave it out; a decoded document keeps its file's text.
  std::string schemaVersion = std::string(SidecarSchema::version);
  bool operator==(const SidecarDocument&) const = default;
};

}  // namespace quillory
