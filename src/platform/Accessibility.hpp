#pragma once
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillory {

// The system accessibility interface: who may query other applications' elements, the
// element at a screen position, and attribute reads. Real: AT-SPI 2. Tests: scripted
// element trees.
//
// Every query may block while the target application answers, so callers keep them off
// the main thread (the event collector runs them on its accessibility queue). All methods
// are thread-safe; the backend serialises its own queries.
class Accessibility {
 public:
  // An element of some application's tree. Opaque: only the backend that made it reads it.
  class Element {
   public:
    virtual ~Element() = default;
  };
  using ElementRef = std::shared_ptr<const Element>;

  // Geometry in the global display space: origin at the top-left of the main display,
  // y downwards, in screen points.
  struct Point {
    double x = 0;
    double y = 0;
  };
  struct Size {
    double width = 0;
    double height = 0;
  };

  // What an attribute read answers. A read that succeeds may still carry no value
  // (std::monostate); a read that fails answers std::nullopt from copyAttributeValue.
  using Value = std::variant<std::monostate, std::string, ElementRef, Point, Size>;

  virtual ~Accessibility() = default;

  // Thread-safe. Whether this process may use the accessibility interface now.
  virtual bool isProcessTrusted() = 0;
  // Thread-safe. Asks the system to grant access; returns at once, without the answer.
  virtual void requestTrust() = 0;

  // Thread-safe; blocks on other processes. The deepest element at the position, or
  // nothing when the position has no accessible element or the query failed.
  virtual ElementRef elementAtPosition(float x, float y) = 0;

  // Thread-safe; blocks on other processes. Reads one attribute by its text key
  // ("AXTitle", "AXDescription", "AXHelp", "AXIdentifier", "AXRole", "AXSubrole",
  // "AXParent", "AXPosition", "AXSize"). nullopt: the read failed (unknown attribute,
  // element gone, application not answering).
  virtual std::optional<Value> copyAttributeValue(const ElementRef& element, const std::string& attribute) = 0;
};

}  // namespace quillory
