#pragma once
// Fake overlays, screens and windows: panels that remember what they were asked to do,
// a text measurer with simple, predictable metrics, and scripted screens.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ApplicationWindows.hpp"
#include "platform/FileViewer.hpp"
#include "platform/ObserverRegistry.hpp"
#include "platform/Overlays.hpp"
#include "platform/Screens.hpp"
#include "platform/Settings.hpp"
#include "platform/WindowList.hpp"

namespace quillory::fakes {

// Every character (code point) is 0.6 of the font size wide; a line is 1.2 sizes high.
class FakeTextMeasurer final : public draw::TextMeasurer {
 public:
  geo::Size measure(std::string_view text, const draw::Font& font) const override;
};

class FakeOverlayPanel final : public OverlayPanel {
 public:
  explicit FakeOverlayPanel(Config config) : config(config) {}
  void setPainter(Painter p) override { painter = std::move(p); }
  void setMouseDown(MouseDown m) override { mouseDown = std::move(m); }
  void setMouseMoved(std::function<void()> h) override { mouseMoved = std::move(h); }
  void setRightMouseDown(std::function<void()> h) override { rightMouseDown = std::move(h); }
  void setCursor(Cursor c) override { cursor = c; }
  void orderFront() override {
    visible = true;
    ++orderFrontCount;
  }
  void orderOut() override {
    visible = false;
    ++orderOutCount;
  }
  void setNeedsDisplay() override { ++redrawRequests; }
  bool isVisible() const override { return visible; }
  geo::Rect frame() const override { return config.frame; }

  // What the panel would show now.
  draw::List paint(double animationTime = 0) const {
    return painter ? painter(config.frame.size(), animationTime) : draw::List{};
  }
  // A click at a point in the panel's space; true when the view handled it.
  bool click(geo::Point at) { return mouseDown && mouseDown(at); }

  Config config;
  Painter painter;
  MouseDown mouseDown;
  std::function<void()> mouseMoved, rightMouseDown;
  Cursor cursor = Cursor::arrow;
  bool visible = false;
  int orderFrontCount = 0, orderOutCount = 0, redrawRequests = 0;
};

class FakeOverlays final : public Overlays {
 public:
  std::unique_ptr<OverlayPanel> makePanel(const OverlayPanel::Config& config) override;
  std::unique_ptr<KeyMonitor> monitorEscape(std::function<void()> onEscape) override;
  const draw::TextMeasurer& textMeasurer() const override { return measurer; }
  std::optional<geo::Point> pointerLocation() const override { return pointer; }

  // Where the pointer is (global coordinates); nothing: it cannot be told.
  std::optional<geo::Point> pointer;
  // Presses Esc: every installed monitor hears it.
  void pressEscape();
  int activeEscapeMonitors() const;
  // Panels made so far (a panel dropped by its owner stays listed here).
  std::vector<std::shared_ptr<FakeOverlayPanel>> panels;
  int visiblePanels() const;
  // Knob: key watching unavailable (monitorEscape returns null).
  bool keysUnavailable = false;
  FakeTextMeasurer measurer;

 private:
  std::shared_ptr<std::map<int, std::function<void()>>> monitors_ =
      std::make_shared<std::map<int, std::function<void()>>>();
  int nextMonitor_ = 1;
};

class FakeScreens final : public Screens {
 public:
  std::vector<Screen> screens() const override { return list; }
  double pixelsPerPoint() const override { return scale; }
  // Default: one 1920x1080 main screen with a 28-point bar at the top.
  std::vector<Screen> list{{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}, true}};
  double scale = 1;  // knob: a desktop scaled by Xft.dpi (2 at 192 dpi)
};

class FakeSettings final : public Settings {
 public:
  std::optional<std::string> string(std::string_view key) const override;
  Result<void> setString(std::string_view key, std::optional<std::string> value) override;
  std::map<std::string, std::string, std::less<>> values;
  bool failWrites = false;  // knob: a store that cannot be written
};

class FakeFileViewer final : public FileViewer {
 public:
  void revealItems(const std::vector<std::filesystem::path>& files) override { reveals.push_back(files); }
  std::vector<std::vector<std::filesystem::path>> reveals;
};

class FakeWindowList final : public WindowList {
 public:
  std::optional<std::int32_t> ownerProcessID(std::uint32_t windowNumber) const override;
  std::int32_t currentProcessID() const override { return ownPid; }
  std::vector<StackEntry> onScreenWindows() const override { return stack; }
  std::optional<ObserverToken> addChangeObserver(std::function<void()> handler) override;
  void removeChangeObserver(ObserverToken token) override { changeObservers.remove(token); }
  // Tells the change observers at once, as the main queue would after windows opened.
  void windowsChanged() const {
    changeObservers.forEach([](const std::function<void()>& handler) { handler(); });
  }
  std::map<std::uint32_t, std::int32_t> owners;  // window number -> pid; unknown windows absent
  std::vector<StackEntry> stack;                 // front to back
  std::int32_t ownPid = 4242;
  bool watchesChanges = true;  // knob: false, a backend that cannot watch its list
  ObserverRegistry<std::function<void()>> changeObservers;
};

// This application's windows, and a log of what was done to them ("out 2", "front 2",
// "activate") in order.
class FakeApplicationWindows final : public ApplicationWindows {
 public:
  std::vector<Window> windows() const override { return list; }
  void orderOut(WindowID id) override;
  void makeKeyAndOrderFront(WindowID id) override;
  void activateIgnoringOtherApps() override { log.push_back("activate"); }
  std::vector<Window> list;
  std::vector<std::string> log;
};

}  // namespace quillory::fakes
