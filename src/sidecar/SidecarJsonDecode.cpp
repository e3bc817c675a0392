/*
 * Turns sidecar JSON text into a SidecarDocument. decodeDocument tries decodeFast first; when that
 * declines, decodeWithTree parses the text into a tree with ExactIntegerDomParser and walks it
 * with Decoder. Decoder reads each record member by member through req and opt, which dispatch to
 * overloaded read functions for leaves, enums, arrays and records, while PathScope pushes each key
 * or array index onto path_. The first problem throws CodingFailure with a message prefixed by
 * that path, and decodeWithTree turns it, or a parse error, into the error string.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/JsonText.hpp"
#include "sidecar/SidecarJsonCore.hpp"
#include "sidecar/SidecarJsonFastDecode.hpp"
#include "sidecar/SidecarJsonNumbers.hpp"
#include "sidecar/SidecarJsonPath.hpp"

namespace quillory::sidecar_json {
namespace {

using nlohmann::json;

// Reads records member by member, keeping the path of keys for the error. Members the
// schema does not define are never looked at.
class Decoder {
 public:
  // The order of these reads decides which problem is reported when several members are wrong: the
  // first one in this order wins.
  SidecarDocument document(const json& j) {
    requireObject(j);
    SidecarDocument d;
    req(j, "schemaVersion", d.schemaVersion);
    req(j, "recordingId", d.recordingId);
    req(j, "createdAt", d.createdAt);
    req(j, "timebase", d.timebase);
    req(j, "recorder", d.recorder);
    req(j, "displays", d.displays);
    req(j, "media", d.media);
    opt(j, "redaction", d.redaction);
    req(j, "events", d.events);
    return d;
  }

 private:
  // The keys and indexes of the member being read now; each PathScope removes its entry when it
  // goes out of scope.
  MemberPath path_;

  [[noreturn]] void failHere(const std::string& problem) {
    // Throwing unwinds every nested read at once, so only the first problem found is ever
    // reported.
    throw CodingFailure{path_.text() + ": " + problem};
  }
  // A value as JSON text for an error message, cut short so that a huge value does not
  // bury the message.
  static std::string quoted(std::string_view text) {
    constexpr std::size_t kLongest = 60;
    bool cut = text.size() > kLongest;
    if (cut) {
      std::size_t end = kLongest;
      while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole characters
      text = text.substr(0, end);
    }
    std::string out = jsonText(json(text), -1);
    // The dots go before the closing quote: a 70-byte ASCII value becomes its first 60 bytes
    // followed by ... inside the quotes.
    if (cut) out.insert(out.size() - 1, "...");
    return out;
  }
  void requireObject(const json& j) {
    if (!j.is_object()) failHere("expected an object");
  }

  // ---- members ----
  template <class T>
  void req(const json& object, std::string_view key, T& out) {
    // The scope opens before the lookup, so a missing member's message names its own key.
    PathScope scope(path_, key);
    auto it = object.find(key);
    if (it == object.end()) failHere("required member is missing");
    if (it->is_null()) failHere("required member is null");
    read(*it, out);
  }
  template <class T>
  void opt(const json& object, std::string_view key, std::optional<T>& out) {
    auto it = object.find(key);
    // Absent and null are the same for an optional; the path scope opens only when there is a
    // value to read.
    if (it == object.end() || it->is_null()) {
      out.reset();
      return;
    }
    PathScope scope(path_, key);
    // Read into a temporary so out is assigned only after the whole value reads.
    T value{};
    read(*it, value);
    out = std::move(value);
  }

  // ---- leaves ----
  void read(const json& j, double& out) {
    if (!j.is_number()) failHere("expected a number");
    // Integer texts pass too and are converted to double.
    out = j.get<double>();
  }
  void read(const json& j, std::int64_t& out) {
    switch (j.type()) {
      case json::value_t::number_integer:
        out = j.get<std::int64_t>();
        return;
      case json::value_t::number_unsigned: {
        auto u = j.get<std::uint64_t>();
        // Values above the largest int64 are refused rather than wrapped into negatives.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          failHere("integer does not fit in 64 bits");
        }
        out = static_cast<std::int64_t>(u);
        return;
      }
      case json::value_t::number_float: {
        // Parsing turned every number text that is exactly a 64-bit integer into one, so a
        // double here is a fraction or out of range, whatever its rounded value looks like.
        double d = j.get<double>();
        // Negative zero is accepted as the integer 0.
        if (d == 0 && std::signbit(d)) {  // -0.0 is kept a double for double members
          out = 0;
          return;
        }
        bool wholeAndInRange = std::trunc(d) == d && d > -0x1p63 && d < 0x1p63;
        // A fraction such as 2.5, or a whole value in range written as a double, is "expected a
        // whole number"; a whole value outside the int64 range, such as 1e20, falls through to
        // "does not fit".
        if (std::trunc(d) != d || wholeAndInRange) failHere("expected a whole number");
        failHere("integer does not fit in 64 bits");
      }
      default:
        failHere("expected an integer");
    }
  }
  void read(const json& j, bool& out) {
    if (!j.is_boolean()) failHere("expected true or false");
    out = j.get<bool>();
  }
  void read(const json& j, std::string& out) {
    if (!j.is_string()) failHere("expected a string");
    out = j.get_ref<const std::string&>();
  }
  template <class E>
  requires std::is_enum_v<E>
  void read(const json& j, E& out) {
    if (!j.is_string()) failHere("expected a string");
    auto value = fromName<E>(j.get_ref<const std::string&>());
    if (!value) {
      std::string names;
      // The message lists every name of the closed set, comma separated, after the quoted value
      // that matched none of them.
      for (auto n : ClosedSetNames<E>::names) names += (names.empty() ? "" : ", ") + std::string(n);
      failHere(quoted(j.get_ref<const std::string&>()) + " is not one of " + names);
    }
    out = *value;
  }
  template <class T>
  void read(const json& j, std::vector<T>& out) {
    if (!j.is_array()) failHere("expected an array");
    // Cleared first so an out that already held elements ends up with only this array's.
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      // Each element's index joins the path, so a bad third element reports under [2].
      PathScope scope(path_, i);
      T value{};
      read(j[i], value);
      out.push_back(std::move(value));
    }
  }

  // ---- records ----
  void read(const json& j, Point& p) {
    requireObject(j);
    req(j, "x", p.x);
    req(j, "y", p.y);
  }
  void read(const json& j, GlobalRect& r) {
    requireObject(j);
    req(j, "x", r.x);
    req(j, "y", r.y);
    req(j, "width", r.width);
    req(j, "height", r.height);
  }
  void read(const json& j, AppRef& a) {
    requireObject(j);
    req(j, "bundleId", a.bundleId);
    req(j, "name", a.name);
    req(j, "pid", a.pid);
  }
  void read(const json& j, WindowRef& w) {
    requireObject(j);
    req(j, "windowId", w.windowId);
    opt(j, "title", w.title);
    req(j, "bounds", w.bounds);
    req(j, "app", w.app);
  }
  void read(const json& j, AXPathNode& n) {
    requireObject(j);
    req(j, "role", n.role);
    opt(j, "title", n.title);
    opt(j, "index", n.index);
  }
  void read(const json& j, AXElement& e) {
    requireObject(j);
    req(j, "role", e.role);
    opt(j, "subrole", e.subrole);
    opt(j, "identifier", e.identifier);
    opt(j, "title", e.title);
    opt(j, "label", e.label);
    opt(j, "value", e.value);
    opt(j, "help", e.help);
    opt(j, "frame", e.frame);
    opt(j, "path", e.path);
  }
  void read(const json& j, DisplayInfo& d) {
    requireObject(j);
    req(j, "displayId", d.displayId);
    req(j, "bounds", d.bounds);
    req(j, "scaleFactor", d.scaleFactor);
    req(j, "isPrimary", d.isPrimary);
  }
  void read(const json& j, RecorderInfo& r) {
    requireObject(j);
    req(j, "name", r.name);
    req(j, "version", r.version);
    req(j, "os", r.os);
    opt(j, "deviceModel", r.deviceModel);
  }
  void read(const json& j, MediaInfo& m) {
    requireObject(j);
    req(j, "videoPath", m.videoPath);
    req(j, "durationMs", m.durationMs);
    req(j, "width", m.width);
    req(j, "height", m.height);
    req(j, "fps", m.fps);
    req(j, "hasSystemAudio", m.hasSystemAudio);
    req(j, "hasMicrophone", m.hasMicrophone);
    opt(j, "captureRect", m.captureRect);
  }
  void read(const json& j, Timebase& t) {
    requireObject(j);
    req(j, "startedAt", t.startedAt);
    req(j, "unit", t.unit);
  }
  void read(const json& j, RedactionInfo& r) {
    requireObject(j);
    req(j, "keystrokeCharacters", r.keystrokeCharacters);
    req(j, "windowTitles", r.windowTitles);
  }

  // ---- events: "type" chooses the record, which then reads it again as its own ----
  template <class Event>
  void readHead(const json& j, Event& e) {
    req(j, "id", e.id);
    req(j, "t", e.t);
    // Read only to check it again; the value is thrown away.
    SidecarEventType type{};
    req(j, "type", type);  // same value the union dispatched on
  }
  SidecarEvent event(const json& j) {
    requireObject(j);
    // The type is read before anything else, so a missing or unknown type fails at "type" before
    // any other member is looked at.
    SidecarEventType type{};
    req(j, "type", type);
    switch (type) {
      case SidecarEventType::click: {
        ClickEvent e;
        readHead(j, e);
        req(j, "button", e.button);
        req(j, "clickCount", e.clickCount);
        req(j, "point", e.point);
        opt(j, "modifiers", e.modifiers);
        opt(j, "element", e.element);
        opt(j, "window", e.window);
        opt(j, "inaccessibleApp", e.inaccessibleApp);
        return e;
      }
      case SidecarEventType::keyPress: {
        KeyPressEvent e;
        readHead(j, e);
        req(j, "keys", e.keys);
        opt(j, "characters", e.characters);
        req(j, "isTextEntry", e.isTextEntry);
        req(j, "redacted", e.redacted);
        opt(j, "element", e.element);
        opt(j, "window", e.window);
        return e;
      }
      case SidecarEventType::scroll: {
        ScrollEvent e;
        readHead(j, e);
        req(j, "point", e.point);
        req(j, "deltaX", e.deltaX);
        req(j, "deltaY", e.deltaY);
        req(j, "phase", e.phase);
        opt(j, "window", e.window);
        return e;
      }
      case SidecarEventType::cursorMove: {
        CursorMoveEvent e;
        readHead(j, e);
        req(j, "point", e.point);
        opt(j, "window", e.window);
        return e;
      }
      case SidecarEventType::appSwitch: {
        AppSwitchEvent e;
        readHead(j, e);
        opt(j, "from", e.from);
        req(j, "to", e.to);
        return e;
      }
      case SidecarEventType::windowChange: {
        // WindowChangeEvent is built from placeholder values; the reads below fill it member by
        // member.
        WindowChangeEvent e("", 0, WindowChangeEvent::Change::opened, WindowRef{});
        readHead(j, e);
        req(j, "change", e.change);
        req(j, "window", e.window);
        return e;
      }
      case SidecarEventType::keyframe: {
        KeyframeEvent e;
        readHead(j, e);
        req(j, "source", e.source);
        opt(j, "label", e.label);
        opt(j, "reason", e.reason);
        opt(j, "confidence", e.confidence);
        return e;
      }
    }
    // Needed after the switch because the function must not fall off its end; failHere never
    // returns.
    failHere("unknown event kind");  // unreachable: every SidecarEventType is handled
  }
  void read(const json& j, std::vector<SidecarEvent>& out) {
    if (!j.is_array()) failHere("expected an array");
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      PathScope scope(path_, i);
      // This overload is chosen over the vector template for events because each element needs
      // event(), which picks the record by its type.
      out.push_back(event(j[i]));
    }
  }
};

}  // namespace

bool decodeDocument(std::string_view bytes, SidecarDocument& document, std::string& error) {
  // The fast path takes the texts the recorder writes; everything else, every failure
  // included, gets the tree's answer and its message.
  if (decodeFast(bytes, document)) return true;
  // The tree path runs even when the fast path fails partway, so a failure always gets the tree
  // decoder's message and document is overwritten on success.
  return decodeWithTree(bytes, document, error);
}

bool decodeWithTree(std::string_view bytes, SidecarDocument& document, std::string& error) {
  try {
    json tree;
    // The tree is filled through this SAX handler instead of json::parse so integers keep the
    // exact form the int64 reads rely on.
    ExactIntegerDomParser parser(tree);
    json::sax_parse(bytes.begin(), bytes.end(), &parser);
    // A fresh Decoder per call starts with an empty path; document is assigned only once the whole
    // tree has read.
    document = Decoder().document(tree);
    return true;
  } catch (const CodingFailure& failure) {
    // Caught first, so the path-named message is kept as it is.
    error = failure.message;
  } catch (const json::exception& e) {  // parse errors, and number overflow (1e999)
    // what() starts with "[json.exception.parse_error.101] "; the rest is for people.
    std::string detail = e.what();
    // Only a leading bracketed tag is removed; a message without one is kept whole.
    if (auto end = detail.find("] "); detail.starts_with("[") && end != std::string::npos) {
      detail.erase(0, end + 2);
    }
    error = "top level: not valid JSON: " + detail;
  } catch (const std::exception& e) {
    // Any other exception, such as a failed allocation, still ends in false with a message instead
    // of escaping.
    error = std::string("top level: could not read the sidecar: ") + e.what();
  }
  return false;
}

}  // namespace quillory::sidecar_json
