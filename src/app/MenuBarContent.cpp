/*
 * Builds the status menu from the recorder's state, last error, last recording and version, and
 * turns a pressed entry's action into a call on the recorder or on one of the shell's hooks. The
 * static entries overload depends only on its arguments. The instance overload reads the
 * controller's current values and passes them in. perform re-reads the state itself, so a press on
 * a menu drawn in an older state acts on the current one.
 */
#include "app/MenuBarContent.hpp"

#include <cmath>

#include "platform/Counted.hpp"
#include "sidecar/SidecarModel.hpp"

namespace quillory {

namespace {
// A default MenuEntry is a divider: empty text, disabled, no shortcut and no action.
MenuEntry divider() { return {}; }
MenuEntry text(std::string t) {
  // Text entries are always disabled and carry no action, so pressing one does nothing.
  return {MenuEntry::Kind::text, std::move(t), std::nullopt, false, MenuEntry::Action::none};
}
MenuEntry button(std::string t, std::optional<char> key, bool enabled, MenuEntry::Action action) {
  return {MenuEntry::Kind::button, std::move(t), key, enabled, action};
}
}  // namespace

std::string MenuBarContent::primaryTitle(RecorderState state) {
  switch (state) {
    case RecorderState::idle:
      return "Start Recording";
    case RecorderState::preparing:
      return "Starting\u2026";
    case RecorderState::recording:
      return "Stop Recording";
    case RecorderState::stopping:
      return "Stopping\u2026";
  }
  // Reached only for a value outside the four states, and gives an empty title.
  return {};
}

std::string MenuBarContent::lastRecordingTitle(const CaptureOutput& output) {
  // Truncates toward zero rather than rounding, so 61900 ms becomes 61.9 and shows as "61s".
  const long long seconds = static_cast<long long>(std::trunc(output.durationMs / 1000));
  return "Show Last Recording (" + std::to_string(seconds) + "s, " +
         counted(output.eventCount, "event", "events") + ")";
}

std::vector<MenuEntry> MenuBarContent::entries(RecorderState state,
                                               const std::optional<std::string>& lastError,
                                               const std::optional<CaptureOutput>& lastRecording,
                                               const std::string& version) {
  using A = MenuEntry::Action;
  // While starting or stopping, the primary button is disabled, so a second press cannot arrive
  // mid-transition.
  const bool busy = state == RecorderState::preparing || state == RecorderState::stopping;
  std::vector<MenuEntry> out;
  out.push_back(button(primaryTitle(state), 'r', !busy, A::primary));
  // Each optional block brings its own leading divider, so a missing error or recording leaves no
  // doubled divider.
  if (lastError) {
    out.push_back(divider());
    out.push_back(text("Last recording failed: " + *lastError));
  }
  if (lastRecording) {
    out.push_back(divider());
    out.push_back(button(lastRecordingTitle(*lastRecording), std::nullopt, true, A::revealLastRecording));
  }
  out.push_back(divider());
  out.push_back(text("Quillory " + version));
  out.push_back(divider());
  // A panel has no dock icon to click: the menu is the way back to a closed window.
  out.push_back(button("Open Quillory", std::nullopt, true, A::openMainWindow));
  out.push_back(button("Reload UI", std::nullopt, true, A::reloadUI));
  out.push_back(button("Quit Quillory", 'q', true, A::quit));
  return out;
}

std::vector<MenuEntry> MenuBarContent::entries() const {
  return entries(recorder->state(), recorder->lastError(), recorder->lastRecording(), recorder->version());
}

void MenuBarContent::perform(MenuEntry::Action action) const {
  switch (action) {
    case MenuEntry::Action::primary:
      switch (recorder->state()) {
        case RecorderState::idle:
          // No countdown and no own-window test on this path.
          recorder->setState(RecorderState::preparing);
          recorder->setLastError(std::nullopt);
          recorder->beginCapture(CaptureSource::mainDisplay(), true);
          break;
        case RecorderState::recording:
          recorder->stop();
          break;
        // A press that still arrives in a busy state is ignored.
        case RecorderState::preparing:
        case RecorderState::stopping:
          break;
      }
      break;
    case MenuEntry::Action::revealLastRecording:
      recorder->revealLastRecording();
      break;
    case MenuEntry::Action::openMainWindow:
      // A hook may be empty, and then its action does nothing.
      if (hooks_.openMainWindow) hooks_.openMainWindow();
      break;
    case MenuEntry::Action::reloadUI:
      if (hooks_.postReloadUI) hooks_.postReloadUI();
      break;
    case MenuEntry::Action::quit:
      if (hooks_.terminate) hooks_.terminate();
      break;
    case MenuEntry::Action::none:
      break;
  }
}

}  // namespace quillory
