/*
 * Decodes sidecar bytes straight into a SidecarDocument in one pass with no tree, on top of
 * JsonReader's cursor: each read overload consumes exactly one value at p_ and returns false to
 * refuse. Records go through members, which marks each known key in a bitmask, so a key seen twice
 * or a required key never seen refuses the record, while unknown keys are skipped. Events are read
 * into EventMembers first, because their type may come last, and only then checked against that
 * type and built. decodeFast turns any exception into false.
 */
#include "sidecar/SidecarJsonFastDecode.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sidecar/SidecarJsonReader.hpp"

namespace quillory::sidecar_json {
namespace {

// Private inheritance, so the cursor p_, end_, depth_ and scratch_ are shared by the record
// readers here and the leaf readers in JsonReader.
class FastDecoder : JsonReader {
 public:
  explicit FastDecoder(std::string_view bytes) : JsonReader(bytes) {}

  bool document(SidecarDocument& d) {
    // A UTF-8 byte order mark is skipped only as the very first three bytes, before any
    // whitespace.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;  // a BOM, only first
    skipSpace();
    if (!read(d)) return false;
    skipSpace();
    // Only whitespace may follow the document, so "{...} x" or two objects in a row are refused.
    return p_ == end_;
  }

 private:
  using JsonReader::read;

  // Each element is default-constructed, read in place and moved onto the cleared vector. A vector
  // of events takes the non-template overload further down instead, which overload resolution
  // prefers.
  template <class T>
  bool read(std::vector<T>& out) {
    out.clear();
    return array([&] {
      T value{};
      if (!read(value)) return false;
      out.push_back(std::move(value));
      return true;
    });
  }

  // ---- members: a known member twice is refused (the tree keeps the last one) ----
  template <class T>
  bool req(unsigned& seen, unsigned bit, T& out) {
    // bit is the member's own flag in seen. A second occurrence finds it already set and refuses
    // the whole text.
    if (seen & bit) return false;
    seen |= bit;
    return read(out);  // null is no value of any type here: refused
  }
  template <class T>
  bool opt(unsigned& seen, unsigned bit, std::optional<T>& out) {
    if (seen & bit) return false;
    seen |= bit;
    // For an optional member, null reads like absence and leaves the optional empty. The bit stays
    // set, so a later duplicate is still refused.
    if (at('n')) {
      out.reset();
      return literal("null");
    }
    T value{};
    if (!read(value)) return false;
    out = std::move(value);
    return true;
  }
  // Members of one record: all required ones present and each known one at most once.
  template <class Member>
  bool members(unsigned required, Member&& member) {
    unsigned seen = 0;
    // Required bits are checked only once the whole object is read, since members may come in any
    // order. For GlobalRect, {"x":1,"y":2,"width":3} leaves seen at 0b0111, and 0b0111 & 0b1111 is
    // not 0b1111, so the object is refused.
    return object([&](std::string_view key) { return member(key, seen); }) && (seen & required) == required;
  }

  // ---- records ----
  bool read(Point& p) {
    return members(0b11, [&](std::string_view k, unsigned& s) {
      if (k == "x") return req(s, 1, p.x);
      if (k == "y") return req(s, 2, p.y);
      return skipValue();
    });
  }
  bool read(GlobalRect& r) {
    return members(0b1111, [&](std::string_view k, unsigned& s) {
      if (k == "x") return req(s, 1, r.x);
      if (k == "y") return req(s, 2, r.y);
      if (k == "width") return req(s, 4, r.width);
      if (k == "height") return req(s, 8, r.height);
      return skipValue();
    });
  }
  bool read(AppRef& a) {
    return members(0b111, [&](std::string_view k, unsigned& s) {
      if (k == "bundleId") return req(s, 1, a.bundleId);
      if (k == "name") return req(s, 2, a.name);
      if (k == "pid") return req(s, 4, a.pid);
      return skipValue();
    });
  }
  bool read(WindowRef& w) {
    // 0b1101 requires windowId, bounds and app; title, bit 2, may be absent.
    return members(0b1101, [&](std::string_view k, unsigned& s) {
      if (k == "windowId") return req(s, 1, w.windowId);
      if (k == "title") return opt(s, 2, w.title);
      if (k == "bounds") return req(s, 4, w.bounds);
      if (k == "app") return req(s, 8, w.app);
      return skipValue();
    });
  }
  bool read(AXPathNode& n) {
    return members(0b1, [&](std::string_view k, unsigned& s) {
      if (k == "role") return req(s, 1, n.role);
      if (k == "title") return opt(s, 2, n.title);
      if (k == "index") return opt(s, 4, n.index);
      return skipValue();
    });
  }
  bool read(AXElement& e) {
    return members(0b1, [&](std::string_view k, unsigned& s) {
      if (k == "role") return req(s, 1, e.role);
      if (k == "subrole") return opt(s, 2, e.subrole);
      if (k == "identifier") return opt(s, 4, e.identifier);
      if (k == "title") return opt(s, 8, e.title);
      if (k == "label") return opt(s, 16, e.label);
      if (k == "value") return opt(s, 32, e.value);
      if (k == "help") return opt(s, 64, e.help);
      if (k == "frame") return opt(s, 128, e.frame);
      if (k == "path") return opt(s, 256, e.path);
      return skipValue();
    });
  }
  bool read(DisplayInfo& d) {
    return members(0b1111, [&](std::string_view k, unsigned& s) {
      if (k == "displayId") return req(s, 1, d.displayId);
      if (k == "bounds") return req(s, 2, d.bounds);
      if (k == "scaleFactor") return req(s, 4, d.scaleFactor);
      if (k == "isPrimary") return req(s, 8, d.isPrimary);
      return skipValue();
    });
  }
  bool read(RecorderInfo& r) {
    return members(0b111, [&](std::string_view k, unsigned& s) {
      if (k == "name") return req(s, 1, r.name);
      if (k == "version") return req(s, 2, r.version);
      if (k == "os") return req(s, 4, r.os);
      if (k == "deviceModel") return opt(s, 8, r.deviceModel);
      return skipValue();
    });
  }
  bool read(MediaInfo& m) {
    // 0b1111111 requires the seven members up to hasMicrophone; captureRect, bit 128, lies outside
    // it and is optional.
    return members(0b1111111, [&](std::string_view k, unsigned& s) {
      if (k == "videoPath") return req(s, 1, m.videoPath);
      if (k == "durationMs") return req(s, 2, m.durationMs);
      if (k == "width") return req(s, 4, m.width);
      if (k == "height") return req(s, 8, m.height);
      if (k == "fps") return req(s, 16, m.fps);
      if (k == "hasSystemAudio") return req(s, 32, m.hasSystemAudio);
      if (k == "hasMicrophone") return req(s, 64, m.hasMicrophone);
      if (k == "captureRect") return opt(s, 128, m.captureRect);
      return skipValue();
    });
  }
  bool read(Timebase& t) {
    return members(0b11, [&](std::string_view k, unsigned& s) {
      if (k == "startedAt") return req(s, 1, t.startedAt);
      if (k == "unit") return req(s, 2, t.unit);
      return skipValue();
    });
  }
  bool read(RedactionInfo& r) {
    return members(0b11, [&](std::string_view k, unsigned& s) {
      if (k == "keystrokeCharacters") return req(s, 1, r.keystrokeCharacters);
      if (k == "windowTitles") return req(s, 2, r.windowTitles);
      return skipValue();
    });
  }
  bool read(SidecarDocument& d) {
    // 0b111111111 & ~64 is 0b110111111: all nine members are required except redaction, bit 64.
    return members(0b111111111 & ~64u, [&](std::string_view k, unsigned& s) {
      if (k == "schemaVersion") return req(s, 1, d.schemaVersion);
      if (k == "recordingId") return req(s, 2, d.recordingId);
      if (k == "createdAt") return req(s, 4, d.createdAt);
      if (k == "timebase") return req(s, 8, d.timebase);
      if (k == "recorder") return req(s, 16, d.recorder);
      if (k == "displays") return req(s, 32, d.displays);
      if (k == "redaction") return opt(s, 64, d.redaction);
      if (k == "media") return req(s, 128, d.media);
      if (k == "events") return req(s, 256, d.events);
      return skipValue();
    });
  }

  // ---- events ----
  // The members of every kind of event, read before "type" is known (it may come last);
  // each name has one type whichever kind uses it. Members the event's kind does not use
  // are dropped afterwards, as the tree decoder never looks at them.
  struct EventMembers {
    // id, t and type are optional here only so that their absence is noticed after the object is
    // read. The event array refuses an event lacking any of them.
    std::optional<std::string> id;
    std::optional<double> t;
    std::optional<SidecarEventType> type;
    std::optional<ClickEvent::Button> button;
    std::optional<std::int64_t> clickCount;
    std::optional<Point> point;
    std::optional<std::vector<Modifier>> modifiers;
    std::optional<AXElement> element;
    std::optional<WindowRef> window;
    std::optional<std::string> keys, characters;
    std::optional<bool> isTextEntry, redacted;
    std::optional<double> deltaX, deltaY;
    std::optional<ScrollEvent::Phase> phase;
    std::optional<AppRef> from, to;
    std::optional<WindowChangeEvent::Change> change;
    std::optional<KeyframeEvent::Source> source;
    std::optional<std::string> label, reason;
    std::optional<double> confidence;
    std::optional<AppRef> inaccessibleApp;
  };
  bool read(EventMembers& e) {
    // No member is required at this level, because which ones are depends on type. Each key still
    // has its own bit, 1u << 0 up to 1u << 23, so a repeated key is refused.
    return members(0, [&](std::string_view k, unsigned& s) {
      // Switching on the first letter cuts the comparisons per key. An empty key maps to 0,
      // matches no case and is skipped.
      switch (k.size() ? k[0] : 0) {
        case 'i':
          if (k == "id") return opt(s, 1u << 0, e.id);
          if (k == "isTextEntry") return opt(s, 1u << 1, e.isTextEntry);
          if (k == "inaccessibleApp") return opt(s, 1u << 23, e.inaccessibleApp);
          break;
        case 't':
          if (k == "t") return opt(s, 1u << 2, e.t);
          if (k == "type") return opt(s, 1u << 3, e.type);
          if (k == "to") return opt(s, 1u << 4, e.to);
          break;
        case 'b':
          if (k == "button") return opt(s, 1u << 5, e.button);
          break;
        case 'c':
          if (k == "clickCount") return opt(s, 1u << 6, e.clickCount);
          if (k == "characters") return opt(s, 1u << 7, e.characters);
          if (k == "change") return opt(s, 1u << 8, e.change);
          if (k == "confidence") return opt(s, 1u << 9, e.confidence);
          break;
        case 'p':
          if (k == "point") return opt(s, 1u << 10, e.point);
          if (k == "phase") return opt(s, 1u << 11, e.phase);
          break;
        case 'm':
          if (k == "modifiers") return opt(s, 1u << 12, e.modifiers);
          break;
        case 'e':
          if (k == "element") return opt(s, 1u << 13, e.element);
          break;
        case 'w':
          if (k == "window") return opt(s, 1u << 14, e.window);
          break;
        case 'k':
          if (k == "keys") return opt(s, 1u << 15, e.keys);
          break;
        case 'r':
          if (k == "redacted") return opt(s, 1u << 16, e.redacted);
          if (k == "reason") return opt(s, 1u << 17, e.reason);
          break;
        case 'd':
          if (k == "deltaX") return opt(s, 1u << 18, e.deltaX);
          if (k == "deltaY") return opt(s, 1u << 19, e.deltaY);
          break;
        case 'f':
          if (k == "from") return opt(s, 1u << 20, e.from);
          break;
        case 's':
          if (k == "source") return opt(s, 1u << 21, e.source);
          break;
        case 'l':
          if (k == "label") return opt(s, 1u << 22, e.label);
          break;
      }
      // Unknown keys are skipped whatever their value, including ones that share a first letter
      // with a known key, such as "title".
      return skipValue();
    });
  }
  bool read(std::vector<SidecarEvent>& out) {
    out.clear();
    return array([&] {
      EventMembers m;
      // An event without type, id or t refuses the array, and so the whole document.
      if (!read(m) || !m.type || !m.id || !m.t) return false;
      switch (*m.type) {
        case SidecarEventType::click:
          // A click needs button, clickCount and point, while its optional members go in as they
          // are. Members read for other kinds, such as a deltaX on a click, are dropped.
          if (!m.button || !m.clickCount || !m.point) return false;
          out.emplace_back(ClickEvent{std::move(*m.id), *m.t, *m.button, *m.clickCount, *m.point,
                                      std::move(m.modifiers), std::move(m.element), std::move(m.window),
                                      std::move(m.inaccessibleApp)});
          return true;
        case SidecarEventType::keyPress:
          // A key press needs keys, isTextEntry and redacted; characters, element and window may
          // be empty.
          if (!m.keys || !m.isTextEntry || !m.redacted) return false;
          out.emplace_back(KeyPressEvent{std::move(*m.id), *m.t, std::move(*m.keys), std::move(m.characters),
                                         *m.isTextEntry, *m.redacted, std::move(m.element),
                                         std::move(m.window)});
          return true;
        case SidecarEventType::scroll:
          if (!m.point || !m.deltaX || !m.deltaY || !m.phase) return false;
          out.emplace_back(ScrollEvent{std::move(*m.id), *m.t, *m.point, *m.deltaX, *m.deltaY, *m.phase,
                                       std::move(m.window)});
          return true;
        case SidecarEventType::cursorMove:
          if (!m.point) return false;
          out.emplace_back(CursorMoveEvent{std::move(*m.id), *m.t, *m.point, std::move(m.window)});
          return true;
        case SidecarEventType::appSwitch:
          // Only to is required for an app switch; from may be empty.
          if (!m.to) return false;
          out.emplace_back(AppSwitchEvent{std::move(*m.id), *m.t, std::move(m.from), std::move(*m.to)});
          return true;
        case SidecarEventType::windowChange:
          // A window change needs both change and window, which are passed as plain values rather
          // than optionals.
          if (!m.change || !m.window) return false;
          out.emplace_back(WindowChangeEvent(std::move(*m.id), *m.t, *m.change, std::move(*m.window)));
          return true;
        case SidecarEventType::keyframe:
          // A keyframe needs only source; label, reason and confidence may be empty.
          if (!m.source) return false;
          out.emplace_back(KeyframeEvent{std::move(*m.id), *m.t, *m.source, std::move(m.label),
                                         std::move(m.reason), m.confidence});
          return true;
      }
      // Reached only when *m.type matches none of the cases, and the event is refused.
      return false;
    });
  }
};

}  // namespace

bool decodeFast(std::string_view bytes, SidecarDocument& document) {
  try {
    // Each call builds its own FastDecoder, so depth_ and scratch_ start fresh.
    return FastDecoder(bytes).document(document);
  } catch (...) {  // out of memory: the tree decoder answers
    return false;
  }
}

}  // namespace quillory::sidecar_json
