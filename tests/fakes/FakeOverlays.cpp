/*
 * Fakes for overlays, settings, the window list and this application's windows, scripted through
 * public fields. makePanel keeps each FakeOverlayPanel in `panels` and gives the caller a
 * forwarding wrapper, so tests can inspect a panel after its owner drops it. Escape handlers sit
 * in a shared map by id. Each returned KeyMonitor removes its own entry when destroyed, through a
 * weak pointer, so it may outlive the fake.
 */
#include "fakes/FakeOverlays.hpp"

namespace quillory::fakes {

// Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are not counted, so each code point
// counts once. For example, "héllo" is 6 bytes and 5 code points, which at font size 10 measures
// 30 by 12.
geo::Size FakeTextMeasurer::measure(std::string_view text, const draw::Font& font) const {
  std::size_t codePoints = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++codePoints;
  return {static_cast<double>(codePoints) * font.size * 0.6, font.size * 1.2};
}

namespace {
class FakeKeyMonitor final : public KeyMonitor {
 public:
  FakeKeyMonitor(std::weak_ptr<std::map<int, std::function<void()>>> monitors, int id)
      : monitors_(monitors), id_(id) {}
  // Once the FakeOverlays is gone the lock fails and nothing is erased.
  ~FakeKeyMonitor() override {
    if (auto m = monitors_.lock()) m->erase(id_);
  }

 private:
  std::weak_ptr<std::map<int, std::function<void()>>> monitors_;
  int id_;
};

// Hands the caller a panel that the fake keeps an eye on.
class SharedPanel final : public OverlayPanel {
 public:
  explicit SharedPanel(std::shared_ptr<FakeOverlayPanel> p) : p_(std::move(p)) {}
  void setPainter(Painter p) override { p_->setPainter(std::move(p)); }
  void setMouseDown(MouseDown m) override { p_->setMouseDown(std::move(m)); }
  void setMouseMoved(std::function<void()> h) override { p_->setMouseMoved(std::move(h)); }
  void setRightMouseDown(std::function<void()> h) override { p_->setRightMouseDown(std::move(h)); }
  void setCursor(Cursor c) override { p_->setCursor(c); }
  void orderFront() override { p_->orderFront(); }
  void orderOut() override { p_->orderOut(); }
  void setNeedsDisplay() override { p_->setNeedsDisplay(); }
  bool isVisible() const override { return p_->isVisible(); }
  geo::Rect frame() const override { return p_->frame(); }

 private:
  std::shared_ptr<FakeOverlayPanel> p_;
};
}  // namespace

std::unique_ptr<OverlayPanel> FakeOverlays::makePanel(const OverlayPanel::Config& config) {
  auto panel = std::make_shared<FakeOverlayPanel>(config);
  panels.push_back(panel);
  return std::make_unique<SharedPanel>(panel);
}

// Ids start at 1 and only grow, so a new monitor never takes a removed monitor's id.
std::unique_ptr<KeyMonitor> FakeOverlays::monitorEscape(std::function<void()> onEscape) {
  if (keysUnavailable) return nullptr;
  int id = nextMonitor_++;
  (*monitors_)[id] = std::move(onEscape);
  return std::make_unique<FakeKeyMonitor>(monitors_, id);
}

void FakeOverlays::pressEscape() {
  // Iterates over a copy, so a handler that destroys a monitor cannot invalidate the loop; a
  // monitor removed by an earlier handler still hears this press.
  auto copy = *monitors_;
  for (auto& [id, fn] : copy) fn();
}

int FakeOverlays::activeEscapeMonitors() const { return static_cast<int>(monitors_->size()); }

int FakeOverlays::visiblePanels() const {
  int n = 0;
  for (auto& p : panels) n += p->visible ? 1 : 0;
  return n;
}

std::optional<std::string> FakeSettings::string(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

// `failWrites` is checked first, so a failed write changes nothing. A nullopt removes the key, and
// removing an absent key still succeeds.
Result<void> FakeSettings::setString(std::string_view key, std::optional<std::string> value) {
  if (failWrites) return fail("The settings file could not be written.");
  if (value)
    values[std::string(key)] = *value;
  else if (auto it = values.find(key); it != values.end())
    values.erase(it);
  return {};
}

std::optional<std::int32_t> FakeWindowList::ownerProcessID(std::uint32_t windowNumber) const {
  auto it = owners.find(windowNumber);
  if (it == owners.end()) return std::nullopt;
  return it->second;
}

// With `watchesChanges` false no observer is added and nullopt is returned.
std::optional<WindowList::ObserverToken> FakeWindowList::addChangeObserver(std::function<void()> handler) {
  if (!watchesChanges) return std::nullopt;
  return changeObservers.add(std::move(handler));
}

// The log entry is added even when no window has the id.
void FakeApplicationWindows::orderOut(WindowID id) {
  log.push_back("out " + std::to_string(id));
  for (auto& w : list)
    if (w.id == id) w.isVisible = false;
}

void FakeApplicationWindows::makeKeyAndOrderFront(WindowID id) {
  log.push_back("front " + std::to_string(id));
  for (auto& w : list)
    if (w.id == id) w.isVisible = true;
}

}  // namespace quillory::fakes
