#include "platform/linux/atspi/AtspiRoles.hpp"

#include <cctype>
#include <map>

namespace quillory::lnx {

namespace {

// AT-SPI role -> role text. The texts are those of the accessibility interface the sidecar
// format was first written against; each AT-SPI role takes the text of the control users
// would call by the same name. Controls keep their meaning, because the inspector's climb
// stops at them: push button -> AXButton, toggle button and check box -> AXCheckBox (the
// toggle keeps "AXToggle" as subrole), menu items of every kind -> AXMenuItem, page tab
// list -> AXTabGroup, page tab -> AXRadioButton with the subrole "AXTabButton" (tabs
// behave as one-of-many buttons). The subroles are what tells a toggle button from a
// check box and a tab from a radio button to a reader of the sidecar.
// Context-dependent roles (a menu or menu item in a menu bar, a push button in a tool bar,
// a combo box with an entry, a single-line text, a toggle that opens a popup) are decided
// in roleText.
const std::map<AtspiRole, const char*>& table() {
  static const std::map<AtspiRole, const char*> t{
      {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},
      {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
      {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},
      {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
      {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem"},
      {ATSPI_ROLE_MENU, "AXMenu"},
      {ATSPI_ROLE_LINK, "AXLink"},
      {ATSPI_ROLE_COMBO_BOX, "AXPopUpButton"},
      {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup"},
      {ATSPI_ROLE_PAGE_TAB, "AXRadioButton"},
      {ATSPI_ROLE_LABEL, "AXStaticText"},
      {ATSPI_ROLE_STATIC, "AXStaticText"},
      {ATSPI_ROLE_ENTRY, "AXTextField"},
      {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
      {ATSPI_ROLE_TEXT, "AXTextArea"},
      {ATSPI_ROLE_FRAME, "AXWindow"},
      {ATSPI_ROLE_WINDOW, "AXWindow"},
      {ATSPI_ROLE_DIALOG, "AXWindow"},
      {ATSPI_ROLE_APPLICATION, "AXApplication"},
      {ATSPI_ROLE_IMAGE, "AXImage"},
      {ATSPI_ROLE_ICON, "AXImage"},
      {ATSPI_ROLE_LIST, "AXList"},
      {ATSPI_ROLE_LIST_BOX, "AXList"},
      {ATSPI_ROLE_TABLE, "AXTable"},
      {ATSPI_ROLE_TABLE_CELL, "AXCell"},
      {ATSPI_ROLE_TREE, "AXOutline"},
      {ATSPI_ROLE_TREE_TABLE, "AXOutline"},  // GTK's tree views: rows that may nest
      {ATSPI_ROLE_SLIDER, "AXSlider"},
      {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar"},
      {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea"},
      {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor"},
      {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator"},
      {ATSPI_ROLE_PANEL, "AXGroup"},
      {ATSPI_ROLE_FILLER, "AXGroup"},
      {ATSPI_ROLE_MENU_BAR, "AXMenuBar"},
      {ATSPI_ROLE_TOOL_BAR, "AXToolbar"},
      {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
      {ATSPI_ROLE_HEADING, "AXHeading"},
  };
  return t;
}

}  // namespace

bool roleNeedsParent(AtspiRole role) {
  return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_PUSH_BUTTON;
}

bool roleNeedsChildren(AtspiRole role) { return role == ATSPI_ROLE_COMBO_BOX; }

bool roleNeedsStates(AtspiRole role) { return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_TOGGLE_BUTTON; }

std::string fallbackRoleText(const std::string& atspiName) {
  std::string out = "AX";
  bool upper = true;
  for (unsigned char c : atspiName) {
    if (c == ' ' || c == '_' || c == '-') {
      upper = true;
      continue;
    }
    out += static_cast<char>(upper ? std::toupper(c) : c);
    upper = false;
  }
  return out == "AX" ? "AXUnknown" : out;
}

std::string roleText(AtspiRole role, const RoleContext& context) {
  // GTK gives a menu bar menus, Qt menu items: both are what a person clicks in the bar.
  if ((role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_MENU_ITEM) && context.parentRole == ATSPI_ROLE_MENU_BAR)
    return "AXMenuBarItem";
  // Qt says single-line; GTK 4 says neither, only multi-line for a text view.
  if (role == ATSPI_ROLE_TEXT && (context.singleLine || (context.editable && !context.multiLine)))
    return "AXTextField";
  // A toggle that opens a menu or a list (a menu button) is not a check box.
  if (role == ATSPI_ROLE_TOGGLE_BUTTON && context.hasPopup) return "AXPopUpButton";
  if (role == ATSPI_ROLE_PUSH_BUTTON && context.parentRole == ATSPI_ROLE_TOOL_BAR) return "AXToolbarButton";
  if (role == ATSPI_ROLE_COMBO_BOX && context.hasEditableEntry) return "AXComboBox";
  auto it = table().find(role);
  if (it != table().end()) return it->second;
  gchar* name = atspi_role_get_name(role);
  std::string text = fallbackRoleText(name ? name : "");
  g_free(name);
  return text;
}

std::optional<std::string> subroleText(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_DIALOG:
      return "AXDialog";
    case ATSPI_ROLE_TOGGLE_BUTTON:
      return "AXToggle";
    case ATSPI_ROLE_PAGE_TAB:
      return "AXTabButton";
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXSecureTextField";
    default:
      return std::nullopt;
  }
}

}  // namespace quillory::lnx
