/*
 * Turns a SidecarDocument into JSON text. Encoder walks the records through overloaded value
 * functions. Each record builds an object by calling put once per member; put pushes the member's
 * key onto path_ and recurses into value, and vectors push each element's index the same way, so
 * at any throw path_ names the member being encoded. Leaves become JSON numbers, booleans and
 * strings, enums become their names, and empty optionals are left out. encodeDocument runs one
 * Encoder per call and turns any failure into a false return with an error message.
 */
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/JsonText.hpp"
#include "sidecar/SidecarJsonCore.hpp"
#include "sidecar/SidecarJsonPath.hpp"

namespace quillory::sidecar_json {
namespace {

using nlohmann::json;

// Builds the JSON value of each record. nlohmann's default object is a std::map, so keys
// come out in ascending code order whatever order they are set in.
class Encoder {
 public:
  json document(const SidecarDocument& d) {
    json o = json::object();
    put(o, "createdAt", d.createdAt);
    put(o, "displays", d.displays);
    put(o, "events", d.events);
    put(o, "media", d.media);
    put(o, "recorder", d.recorder);
    put(o, "recordingId", d.recordingId);
    put(o, "redaction", d.redaction);
    put(o, "schemaVersion", d.schemaVersion);
    put(o, "timebase", d.timebase);
    return o;
  }

 private:
  // A stack of keys and indices naming the member being encoded, such as events, then 3, then
  // point, then x. PathScope pops each segment on return or throw.
  MemberPath path_;

  // ---- leaves ----
  json value(double v) {
    // JSON has no form for NaN or infinity, so such a double stops the whole encoding. With path_
    // at events, 2, deltaX the message reads "events[2].deltaX: not a finite number", and
    // encodeDocument returns it as the error.
    if (!std::isfinite(v)) throw CodingFailure{path_.text() + ": not a finite number"};
    return v;
  }
  json value(std::int64_t v) { return v; }
  json value(bool v) { return v; }
  json value(const std::string& v) { return v; }
  // An enum is written as the string name returns for it, the form the reader's fromName turns
  // back into the value.
  template <class E>
  requires std::is_enum_v<E> json value(E v) { return std::string(name(v)); }

  // ---- records ----
  json value(const Point& p) {
    json o = json::object();
    put(o, "x", p.x);
    put(o, "y", p.y);
    return o;
  }
  json value(const GlobalRect& r) {
    json o = json::object();
    put(o, "x", r.x);
    put(o, "y", r.y);
    put(o, "width", r.width);
    put(o, "height", r.height);
    return o;
  }
  json value(const AppRef& a) {
    json o = json::object();
    put(o, "bundleId", a.bundleId);
    put(o, "name", a.name);
    put(o, "pid", a.pid);
    return o;
  }
  json value(const WindowRef& w) {
    json o = json::object();
    put(o, "windowId", w.windowId);
    put(o, "title", w.title);
    put(o, "bounds", w.bounds);
    put(o, "app", w.app);
    return o;
  }
  json value(const AXPathNode& n) {
    json o = json::object();
    put(o, "role", n.role);
    put(o, "title", n.title);
    put(o, "index", n.index);
    return o;
  }
  json value(const AXElement& e) {
    json o = json::object();
    put(o, "role", e.role);
    put(o, "subrole", e.subrole);
    put(o, "identifier", e.identifier);
    put(o, "title", e.title);
    put(o, "label", e.label);
    put(o, "value", e.value);
    put(o, "help", e.help);
    put(o, "frame", e.frame);
    put(o, "path", e.path);
    return o;
  }

  // ---- events: id, t and type first, then the record's own members ----
  template <class Event>
  json eventHead(const Event& e) {
    // Every event object starts with id, t and type. The type comes from the event class's static
    // Event::type rather than a stored field, so the tag written always matches the overload that
    // was chosen.
    json o = json::object();
    put(o, "id", e.id);
    put(o, "t", e.t);
    put(o, "type", Event::type);
    return o;
  }
  json value(const ClickEvent& e) {
    json o = eventHead(e);
    put(o, "button", e.button);
    put(o, "clickCount", e.clickCount);
    put(o, "point", e.point);
    put(o, "modifiers", e.modifiers);
    put(o, "element", e.element);
    put(o, "window", e.window);
    put(o, "inaccessibleApp", e.inaccessibleApp);
    return o;
  }
  json value(const KeyPressEvent& e) {
    json o = eventHead(e);
    put(o, "keys", e.keys);
    put(o, "characters", e.characters);
    put(o, "isTextEntry", e.isTextEntry);
    put(o, "redacted", e.redacted);
    put(o, "element", e.element);
    put(o, "window", e.window);
    return o;
  }
  json value(const ScrollEvent& e) {
    json o = eventHead(e);
    put(o, "point", e.point);
    put(o, "deltaX", e.deltaX);
    put(o, "deltaY", e.deltaY);
    put(o, "phase", e.phase);
    put(o, "window", e.window);
    return o;
  }
  json value(const CursorMoveEvent& e) {
    json o = eventHead(e);
    put(o, "point", e.point);
    put(o, "window", e.window);
    return o;
  }
  json value(const AppSwitchEvent& e) {
    json o = eventHead(e);
    put(o, "from", e.from);
    put(o, "to", e.to);
    return o;
  }
  json value(const WindowChangeEvent& e) {
    json o = eventHead(e);
    put(o, "change", e.change);
    put(o, "window", e.window);
    return o;
  }
  json value(const KeyframeEvent& e) {
    json o = eventHead(e);
    put(o, "source", e.source);
    put(o, "label", e.label);
    put(o, "reason", e.reason);
    put(o, "confidence", e.confidence);
    return o;
  }
  json value(const SidecarEvent& e) {
    // std::visit calls the overload for whichever record the event holds, so every alternative of
    // e.value() needs a value overload here for this to compile.
    return std::visit([this](const auto& record) { return value(record); }, e.value());
  }

  // ---- document parts ----
  json value(const DisplayInfo& d) {
    json o = json::object();
    put(o, "displayId", d.displayId);
    put(o, "bounds", d.bounds);
    put(o, "scaleFactor", d.scaleFactor);
    put(o, "isPrimary", d.isPrimary);
    return o;
  }
  json value(const RecorderInfo& r) {
    json o = json::object();
    put(o, "name", r.name);
    put(o, "version", r.version);
    put(o, "os", r.os);
    put(o, "deviceModel", r.deviceModel);
    return o;
  }
  json value(const MediaInfo& m) {
    json o = json::object();
    put(o, "videoPath", m.videoPath);
    put(o, "durationMs", m.durationMs);
    put(o, "width", m.width);
    put(o, "height", m.height);
    put(o, "fps", m.fps);
    put(o, "hasSystemAudio", m.hasSystemAudio);
    put(o, "hasMicrophone", m.hasMicrophone);
    put(o, "captureRect", m.captureRect);
    return o;
  }
  json value(const Timebase& t) {
    json o = json::object();
    put(o, "startedAt", t.startedAt);
    put(o, "unit", t.unit);
    return o;
  }
  json value(const RedactionInfo& r) {
    json o = json::object();
    put(o, "keystrokeCharacters", r.keystrokeCharacters);
    put(o, "windowTitles", r.windowTitles);
    return o;
  }

  // ---- members ----
  template <class T>
  json value(const std::vector<T>& list) {
    json a = json::array();
    // The element count is known up front, so the array's storage is sized once.
    a.get_ref<json::array_t&>().reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The index is pushed before the element is encoded, so a failure inside the fourth event is
      // reported under events[3].
      PathScope scope(path_, i);
      a.push_back(value(list[i]));
    }
    return a;
  }
  template <class T>
  void put(json& object, std::string_view key, const T& member) {
    // The key is on path_ while value runs, and the object's slot is assigned only after value
    // returns. A member whose encoding throws is therefore never written, and a key set twice
    // keeps the later value.
    PathScope scope(path_, key);
    object[std::string(key)] = value(member);
  }
  template <class T>
  void put(json& object, std::string_view key, const std::optional<T>& member) {
    if (member) put(object, key, *member);  // absent members are left out, never null
  }
};

}  // namespace

bool encodeDocument(const SidecarDocument& document, std::string& text, std::string& error) {
  try {
    // A fresh Encoder per call, so path_ starts empty and the first segment pushed is a top-level
    // key such as events.
    json tree = Encoder().document(document);
    // Texts from window titles and accessibility labels are not guaranteed to be valid
    // UTF-8; replacing a bad byte keeps the sidecar instead of losing it.
    text = jsonText(tree);
    text += '\n';
    return true;
  } catch (const CodingFailure& failure) {
    // The message already begins with the member path built by path_.
    error = failure.message;
  } catch (const std::exception& e) {
    // Any other std::exception, from building the tree or from jsonText, is reported with a
    // generic prefix followed by its what() text.
    error = std::string("could not encode the sidecar: ") + e.what();
  }
  return false;
}

}  // namespace quillory::sidecar_json
