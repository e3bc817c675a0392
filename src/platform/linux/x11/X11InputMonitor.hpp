#pragma once
// System-wide mouse-button and scroll monitors on X11: XInput 2 raw events on the root
// window, read on a connection and thread of their own.
//
// Raw events reach the root whichever client the press goes to, also while another client
// holds a grab (XI 2.2 and later). They carry no position, so the pointer is queried the
// moment the event is read, on the reading thread, before anything else can delay it.
// (The RECORD extension would carry the position of the press itself, but needs a second
// connection in a blocking mode of its own and reports core events only, without the
// smooth-scroll valuators or the flag that marks emulated wheel buttons.)
#include <X11/Xlib.h>

#include <functional>
#include <map>
#include <memory>

#include "platform/Guarded.hpp"
#include "platform/InputMonitor.hpp"
#include "platform/MainQueue.hpp"
#include "platform/ObserverRegistry.hpp"
#include "platform/linux/x11/DoubleClickSettings.hpp"
#include "platform/linux/x11/EventThread.hpp"
#include "platform/linux/x11/WindowStack.hpp"

namespace quillory::lnx {

class X11InputMonitor final : public InputMonitor, public std::enable_shared_from_this<X11InputMonitor> {
 public:
  explicit X11InputMonitor(std::shared_ptr<MainQueue> mainQueue);
  ~X11InputMonitor() override;

  // Any thread. Nothing when the server lacks XInput 2.2. Handlers run on the main thread.
  // X lets clients observe input, not intercept it: what a local handler answers cannot
  // hold an event back, the event has already gone to its window.
  std::optional<Token> addGlobalMonitor(EventMask mask, GlobalHandler handler) override;
  std::optional<Token> addLocalMonitor(EventMask mask, LocalHandler handler) override;
  // Any thread. Calls onEscape on the main thread for each press of Esc, whichever client
  // has the focus. Raw key presses also come from synthetic input (XTest) and cannot be
  // swallowed, so Esc reaches the focused window too. Nothing when the server lacks
  // XInput 2.2; removeMonitor() removes it.
  std::optional<Token> addEscapeMonitor(std::function<void()> onEscape);
  // Any thread.
  void removeMonitor(Token token) override;

  // Counts presses into multi-clicks the way the desktop does. Reader thread only; public
  // for the tests of the rule.
  class ClickCounter {
   public:
    explicit ClickCounter(DoubleClickSettings settings) : settings_(settings) {}
    std::int64_t press(int button, unsigned long serverTimeMs, double x, double y);

   private:
    DoubleClickSettings settings_;
    int button_ = 0;
    unsigned long time_ = 0;
    double x_ = 0, y_ = 0;
    std::int64_t count_ = 0;
  };

 private:
  struct Monitor {
    EventMask mask;
    bool local;
    GlobalHandler global;
    LocalHandler localHandler;
    std::function<void()> escape;  // set only on an Esc monitor (mask 0)
  };
  std::optional<Token> add(Monitor m);
  // The reader thread, started once; nothing after it failed to start.
  struct Reader {
    std::unique_ptr<EventThread> thread;
    bool failed = false;
  };
  bool ensureReader(Reader& reader);  // under reader_'s lock

  // Reader thread.
  bool setup(X11Connection& conn);
  void onEvent(X11Connection& conn, XEvent& e);
  // The topmost top-level window holding the root pixel (x, y) as the stack stands; None
  // when there is none.
  Window topLevelAt(X11Connection& conn, int x, int y);
  // pressTime: the server time of a button press, for the click count.
  void deliver(X11Connection& conn, Event event, std::optional<unsigned long> pressTime = std::nullopt);
  // Main thread.
  void dispatch(const Event& event, bool local);
  void dispatchEscape();

  std::shared_ptr<MainQueue> mainQueue_;
  ObserverRegistry<Monitor> monitors_;
  Guarded<Reader> reader_;

  // Reader thread only.
  int xiOpcode_ = 0;
  KeyCode escapeKey_ = 0;
  std::unique_ptr<ClickCounter> counter_;
  std::unique_ptr<WindowStack> stack_;
  struct ScrollAxis {
    bool vertical = true;
    double increment = 1;
    bool absolute = false;
    double last = 0;
    bool haveLast = false;
  };
  std::map<std::pair<int, int>, ScrollAxis> scrollAxes_;  // (device, valuator number)
  std::map<int, bool> devicesKnown_;
  void learnDevice(Display* d, int deviceId);
};

}  // namespace quillory::lnx
