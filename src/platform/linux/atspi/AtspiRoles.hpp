#pragma once
// AT-SPI roles as the role texts the sidecar carries ("AXButton", ...).
#include <atspi/atspi.h>

#include <optional>
#include <string>

namespace quillory::lnx {

// What beyond its own role decides an element's role text.
struct RoleContext {
  AtspiRole parentRole = ATSPI_ROLE_INVALID;  // read only for menus, menu items and push buttons
  bool hasEditableEntry = false;              // read only for combo boxes
  bool singleLine = false;                    // read only for texts
  bool multiLine = false;                     // read only for texts
  bool editable = false;                      // read only for texts
  bool hasPopup = false;                      // read only for toggle buttons
};

// Whether roleText needs the parent's role, the children or the states of an element of
// this role.
bool roleNeedsParent(AtspiRole role);
bool roleNeedsChildren(AtspiRole role);
bool roleNeedsStates(AtspiRole role);

// The role text; an unmapped role becomes "AX" and its AT-SPI name in upper camel case
// ("AXColorChooser").
std::string roleText(AtspiRole role, const RoleContext& context);
// The subrole text where the mapping is clear; nothing otherwise.
std::optional<std::string> subroleText(AtspiRole role);
// "color chooser" -> "AXColorChooser".
std::string fallbackRoleText(const std::string& atspiName);

}  // namespace quillory::lnx
