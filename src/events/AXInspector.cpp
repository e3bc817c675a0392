#include "events/AXInspector.hpp"

#include <cctype>

#include "events/AXHitTest.hpp"

namespace quillory::AXInspector {

namespace {

using ElementRef = Accessibility::ElementRef;

// The climb moves at most this many levels up through elements that are neither named
// nor controls, and the path keeps at most this many ancestors. A text, label or image
// finds the control it belongs to within the same number of levels.
constexpr int maxPlainSteps = 3;
constexpr std::size_t maxPathNodes = 5;
// How far up from a clicked text a label may sit that names another control.
constexpr int maxLabelLevels = 2;

const std::string applicationRole = "AXApplication";
const std::string unknownRole = "AXUnknown";

std::optional<std::string> roleOf(Accessibility& ax, const ElementRef& element) {
  return stringValue(ax, element, "AXRole");
}

bool isControl(const std::optional<std::string>& role) {
  return role && (containerRoles().contains(*role) || editableRoles().contains(*role));
}

// What a person reads or looks at inside a control rather than the control itself.
bool isContent(const std::optional<std::string>& role) {
  return role && (*role == "AXStaticText" || *role == "AXImage" || *role == "AXLabel");
}

// The window, the page and the application: a climb that reached them went too far.
bool isTopLevel(const std::optional<std::string>& role) {
  return role && (*role == "AXWindow" || *role == "AXWebArea" || *role == applicationRole);
}

ElementRef elementValue(Accessibility& ax, const ElementRef& element, const char* attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (!value) return nullptr;
  const auto* ref = std::get_if<ElementRef>(&*value);
  return ref ? *ref : nullptr;
}

// The control a clicked text's label names, and the label's text.
struct Labelled {
  ElementRef control;
  std::optional<std::string> labelText;
};
std::optional<Labelled> labelledControl(Accessibility& ax, ElementRef element) {
  for (int level = 0; element && level <= maxLabelLevels; ++level) {
    if (auto control = elementValue(ax, element, "AXLabelFor")) return Labelled{control, title(ax, element)};
    element = parent(ax, element);
    if (!element) break;
    auto role = roleOf(ax, element);
    if (isControl(role) || isTopLevel(role)) break;
  }
  return std::nullopt;
}

// The nearest control above a text, label or image, within a few levels.
ElementRef controlAround(Accessibility& ax, const ElementRef& element) {
  auto current = element;
  for (int level = 0; level < maxPlainSteps; ++level) {
    current = parent(ax, current);
    if (!current) return nullptr;
    auto role = roleOf(ax, current);
    if (isTopLevel(role)) return nullptr;
    if (containerRoles().contains(role.value_or(""))) return current;
  }
  return nullptr;
}

// Up to the first element with a title or a description, or the first control, at most
// a few plain levels, and never onto the window, the page or the application.
ElementRef climb(Accessibility& ax, ElementRef current) {
  for (int plainSteps = 0;;) {
    if (title(ax, current)) break;
    if (stringValue(ax, current, "AXDescription")) break;
    if (plainSteps == maxPlainSteps) break;
    auto up = parent(ax, current);
    if (!up) break;
    auto role = roleOf(ax, up);
    if (isTopLevel(role)) break;
    current = up;
    if (role && containerRoles().contains(*role)) break;
    ++plainSteps;
  }
  return current;
}

// An unnamed control's title: the label that names it, its placeholder, or the text of
// the label that was clicked.
std::optional<std::string> standInTitle(Accessibility& ax, const ElementRef& control,
                                        const std::optional<std::string>& labelText) {
  if (auto label = elementValue(ax, control, "AXTitleUIElement"))
    if (auto t = title(ax, label)) return t;
  if (auto placeholder = stringValue(ax, control, "AXPlaceholderValue")) return placeholder;
  return labelText;
}

AXElement describeWindowAlone(const Accessibility::ScreenWindow& window) {
  AXElement element;
  element.role = "AXWindow";
  if (!window.title.empty()) element.title = window.title;
  if (!window.frame.isNull()) element.frame = window.frame;
  return element;
}

}  // namespace

AppRef applicationOf(const Accessibility::ScreenWindow& window) {
  return AppRef{window.appId.empty() ? "unknown" : window.appId,
                window.appName.empty() ? "Unknown" : window.appName, window.pid};
}

const std::set<std::string>& containerRoles() {
  // A function-local static: initialised once, thread-safe on first use.
  static const std::set<std::string> roles{
      "AXButton", "AXMenuItem",    "AXMenuBarItem", "AXCheckBox", "AXRadioButton",
      "AXLink",   "AXPopUpButton", "AXTabGroup",    "AXComboBox", "AXToolbarButton",
  };
  return roles;
}

const std::set<std::string>& editableRoles() {
  static const std::set<std::string> roles{"AXTextField", "AXTextArea", "AXSlider", "AXIncrementor",
                                           "AXSearchField"};
  return roles;
}

bool looksLikeClassName(const std::string& name) {
  for (const char* prefix : {"Gtk", "Gdk"}) {
    const std::string p = prefix;
    if (name.size() <= p.size() || !name.starts_with(p) ||
        !std::isupper(static_cast<unsigned char>(name[p.size()])))
      continue;
    bool word = true;
    for (unsigned char c : name) word = word && std::isalnum(c);
    if (word) return true;
  }
  return false;
}

std::optional<std::string> stringValue(Accessibility& ax, const Accessibility::ElementRef& element,
                                       const std::string& attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&*value);
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

std::optional<std::string> title(Accessibility& ax, const Accessibility::ElementRef& element) {
  auto t = stringValue(ax, element, "AXTitle");
  if (t && looksLikeClassName(*t)) return std::nullopt;
  return t;
}

std::optional<GlobalRect> frame(Accessibility& ax, const Accessibility::ElementRef& element,
                                Accessibility::Point offset) {
  auto position = ax.copyAttributeValue(element, "AXPosition");
  if (!position) return std::nullopt;
  auto size = ax.copyAttributeValue(element, "AXSize");
  if (!size) return std::nullopt;
  const auto* p = std::get_if<Accessibility::Point>(&*position);
  const auto* s = std::get_if<Accessibility::Size>(&*size);
  if (!p || !s) return std::nullopt;
  if (s->width <= 0 || s->height <= 0) return std::nullopt;
  return GlobalRect{p->x + offset.x, p->y + offset.y, s->width, s->height};
}

Accessibility::ElementRef parent(Accessibility& ax, const Accessibility::ElementRef& element) {
  return elementValue(ax, element, "AXParent");
}

std::optional<std::vector<AXPathNode>> ancestorPath(Accessibility& ax,
                                                    const Accessibility::ElementRef& element) {
  std::vector<AXPathNode> nodes;
  auto current = parent(ax, element);
  while (current && nodes.size() < maxPathNodes) {
    auto role = roleOf(ax, current);
    if (!role || *role == applicationRole) break;  // the application element never joins the path
    nodes.push_back(AXPathNode{*role, title(ax, current), std::nullopt});
    current = parent(ax, current);
  }
  if (nodes.empty()) return std::nullopt;
  return std::vector<AXPathNode>(nodes.rbegin(), nodes.rend());
}

std::optional<AXElement> elementAt(Accessibility& ax, Point point, std::optional<std::uint64_t> pressed) {
  return lookUp(ax, point, pressed).element;
}

Lookup lookUp(Accessibility& ax, Point point, std::optional<std::uint64_t> pressed) {
  if (!ax.isProcessTrusted()) return {};
  auto clicked = AXHitTest::clickedWindow(ax, point, pressed);
  if (!clicked) return {};
  auto found = AXHitTest::elementIn(ax, *clicked, point);
  if (!found) return Lookup{std::nullopt, std::nullopt, clicked};
  if (!found->element)
    return Lookup{describeWindowAlone(found->window), applicationOf(found->window), clicked};
  const auto hit = found->element;

  auto current = hit;
  std::optional<std::string> labelText;
  const auto hitRole = roleOf(ax, hit);
  if (!isControl(hitRole)) {
    if (auto labelled = isContent(hitRole) ? labelledControl(ax, hit) : std::nullopt) {
      current = labelled->control;
      labelText = labelled->labelText;
    } else if (auto control = isContent(hitRole) ? controlAround(ax, hit) : nullptr) {
      current = control;
    } else {
      current = climb(ax, hit);
    }
  }

  AXElement element;
  auto role = roleOf(ax, current);
  if (!role && current != hit) role = hitRole;
  element.role = role.value_or(unknownRole);
  element.subrole = stringValue(ax, current, "AXSubrole");
  element.identifier = stringValue(ax, current, "AXIdentifier");
  element.title = title(ax, current);
  if (!element.title && isControl(role)) element.title = standInTitle(ax, current, labelText);
  element.label = stringValue(ax, current, "AXDescription");
  element.help = stringValue(ax, current, "AXHelp");
  element.frame = frame(ax, current, found->offset);
  if (!element.frame && current != hit) element.frame = frame(ax, hit, found->offset);
  element.path = ancestorPath(ax, current);
  return Lookup{std::move(element), std::nullopt, clicked};
}

}  // namespace quillory::AXInspector
