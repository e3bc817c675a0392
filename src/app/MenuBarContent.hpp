#pragma once
// The content of the status item's menu: a pure function of the recorder controller's
// published values, rebuilt whenever they change, so a tray only renders the entries and
// hands presses back. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recorder/RecorderController.hpp"

namespace quillory {

struct MenuEntry {
  enum class Kind { button, text, divider };
  enum class Action { none, primary, revealLastRecording, openMainWindow, reloadUI, quit };
  Kind kind = Kind::divider;
  std::string text;
  std::optional<char> shortcut;  // with the primary modifier (Ctrl on Linux): 'r', 'q'
  bool enabled = false;
  Action action = Action::none;
  bool operator==(const MenuEntry&) const = default;
};

class MenuBarContent {
 public:
  // What the two fixed actions do; the application shell provides them.
  struct Hooks {
    std::function<void()> postReloadUI;    // posts "dev.brevant.quillory.reloadUI"
    std::function<void()> terminate;       // the application's normal termination path
    std::function<void()> openMainWindow;  // shows the main window, or brings it forward
  };

  MenuBarContent(std::shared_ptr<RecorderController> recorder, Hooks hooks)
      : recorder(std::move(recorder)), hooks_(std::move(hooks)) {}

  std::shared_ptr<RecorderController> recorder;  // observed, not owned by the menu

  // The menu as it should look now.
  std::vector<MenuEntry> entries() const;
  static std::vector<MenuEntry> entries(RecorderState state, const std::optional<std::string>& lastError,
                                        const std::optional<CaptureOutput>& lastRecording,
                                        const std::string& version);
  static std::string primaryTitle(RecorderState state);
  // "Show Last Recording (61s, 42 events)"
  static std::string lastRecordingTitle(const CaptureOutput& output);

  // A press of an entry's action. The primary action reads the state at the moment of the
  // press, not the one the menu was drawn with.
  void perform(MenuEntry::Action action) const;

 private:
  Hooks hooks_;
};

}  // namespace quillory
