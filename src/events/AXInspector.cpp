#include "events/AXInspector.hpp"

namespace quillory::AXInspector {

namespace {

// The climb moves at most this many levels up through elements that are neither named
// nor controls, and the path keeps at most this many ancestors.
constexpr int maxPlainSteps = 3;
constexpr std::size_t maxPathNodes = 5;

const std::string applicationRole = "AXApplication";
const std::string unknownRole = "AXUnknown";

}  // namespace

const std::set<std::string>& containerRoles() {
  // A function-local static: initialised once, thread-safe on first use.
  static const std::set<std::string> roles{
      "AXButton", "AXMenuItem",    "AXMenuBarItem", "AXCheckBox", "AXRadioButton",
      "AXLink",   "AXPopUpButton", "AXTabGroup",    "AXComboBox", "AXToolbarButton",
  };
  return roles;
}

std::optional<std::string> stringValue(Accessibility& ax, const Accessibility::ElementRef& element,
                                       const std::string& attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (!value) return std::nullopt;
  const auto* text = std::get_if<std::string>(&*value);
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

std::optional<Rect> frame(Accessibility& ax, const Accessibility::ElementRef& element) {
  auto position = ax.copyAttributeValue(element, "AXPosition");
  if (!position) return std::nullopt;
  auto size = ax.copyAttributeValue(element, "AXSize");
  if (!size) return std::nullopt;
  const auto* p = std::get_if<Accessibility::Point>(&*position);
  const auto* s = std::get_if<Accessibility::Size>(&*size);
  if (!p || !s) return std::nullopt;
  if (s->width <= 0 || s->height <= 0) return std::nullopt;
  return Rect{p->x, p->y, s->width, s->height};
}

Accessibility::ElementRef parent(Accessibility& ax, const Accessibility::ElementRef& element) {
  auto value = ax.copyAttributeValue(element, "AXParent");
  if (!value) return nullptr;
  const auto* ref = std::get_if<Accessibility::ElementRef>(&*value);
  return ref ? *ref : nullptr;
}

std::optional<std::vector<AXPathNode>> ancestorPath(Accessibility& ax, const Accessibility::ElementRef& element) {
  std::vector<AXPathNode> nodes;
  auto current = parent(ax, element);
  while (current && nodes.size() < maxPathNodes) {
    auto role = stringValue(ax, current, "AXRole");
    if (!role || *role == applicationRole) break;  // the application element never joins the path
    nodes.push_back(AXPathNode{*role, stringValue(ax, current, "AXTitle"), std::nullopt});
    current = parent(ax, current);
  }
  if (nodes.empty()) return std::nullopt;
  return std::vector<AXPathNode>(nodes.rbegin(), nodes.rend());
}

std::optional<AXElement> elementAt(Accessibility& ax, Point point) {
  if (!ax.isProcessTrusted()) return std::nullopt;
  auto hit = ax.elementAtPosition(static_cast<float>(point.x), static_cast<float>(point.y));
  if (!hit) return std::nullopt;

  auto current = hit;
  for (int plainSteps = 0;;) {
    if (stringValue(ax, current, "AXTitle")) break;
    if (stringValue(ax, current, "AXDescription")) break;
    if (plainSteps == maxPlainSteps) break;
    auto up = parent(ax, current);
    if (!up) break;
    auto role = stringValue(ax, up, "AXRole");
    current = up;
    if (role && containerRoles().contains(*role)) break;
    ++plainSteps;
  }

  AXElement element;
  auto role = stringValue(ax, current, "AXRole");
  if (!role && current != hit) role = stringValue(ax, hit, "AXRole");
  element.role = role.value_or(unknownRole);
  element.subrole = stringValue(ax, current, "AXSubrole");
  element.identifier = stringValue(ax, current, "AXIdentifier");
  element.title = stringValue(ax, current, "AXTitle");
  element.label = stringValue(ax, current, "AXDescription");
  element.help = stringValue(ax, current, "AXHelp");
  element.frame = frame(ax, current);
  if (!element.frame && current != hit) element.frame = frame(ax, hit);
  element.path = ancestorPath(ax, current);
  return element;
}

}  // namespace quillory::AXInspector
