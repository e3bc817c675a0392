#pragma once
// Fakes of the interaction-capture seam: scripted accessibility trees, scripted input
// events and scripted application activations, each with knobs for broken backends.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fakes/ManualQueues.hpp"
#include "platform/Accessibility.hpp"
#include "platform/InputMonitor.hpp"
#include "platform/ObserverRegistry.hpp"
#include "platform/Workspace.hpp"

namespace quillory::fakes {

// An accessibility interface over trees the test builds. Thread-safe.
//
// A scene is windows on screen (`screen`, bottom to top), the application element of each
// process (`applications`) and trees made with node(). Children follow from parents. The
// toolkit's hit test answers the last child whose frame holds the point, unless the node
// says it stops there. A test that cares only about the element clicked sets `hit` (or
// `hitAt`): every point then lies in one window whose toolkit answers that element.
class FakeAccessibility final : public Accessibility {
 public:
  // One element: its attributes by key; "AXParent" holds the parent's reference.
  struct Node final : Element {
    std::map<std::string, Value> attributes;
    std::set<std::string> failing;  // keys whose reads fail (as an unresponsive app would)
    // In the order made; held weakly (a node holds its parent), so a test keeps the nodes
    // it wants found.
    mutable std::vector<std::weak_ptr<const Node>> children;
    bool hitTestStops = false;  // the toolkit's own hit test answers nothing below it (GTK 4)
    bool childrenFail = false;
  };
  using NodeRef = std::shared_ptr<Node>;

  // A node with the given role ("" leaves it out), title ("" leaves it out) and parent.
  static NodeRef node(const std::string& role, const std::string& title = "",
                      const NodeRef& parent = nullptr);
  static void setFrame(const NodeRef& n, double x, double y, double w, double h);

  bool isProcessTrusted() override;
  void requestTrust() override;
  void switchOn() override;
  std::optional<ScreenWindow> windowAt(float x, float y) override;
  std::optional<ScreenWindow> windowNumbered(std::uint64_t number) override;
  std::vector<ScreenWindow> screenWindows() override;
  ElementRef applicationOf(std::int64_t pid) override;
  std::optional<std::vector<ElementRef>> children(const ElementRef& element) override;
  ElementRef childAtPoint(const ElementRef& element, Point position) override;
  std::optional<Value> copyAttributeValue(const ElementRef& element, const std::string& attribute) override;

  // --- knobs -------------------------------------------------------------------------
  std::atomic<bool> trusted{true};
  std::atomic<bool> grantOnPrompt{false};  // the prompt grants access at once
  std::vector<ScreenWindow> screen;        // bottom to top
  // Windows by the number an input event gives them, closed ones included.
  std::map<std::uint64_t, ScreenWindow> numbered;
  std::map<std::int64_t, NodeRef> applications;  // by pid
  // The element every position answers (null: nothing there), or a function of the point.
  NodeRef hit;
  std::function<NodeRef(float x, float y)> hitAt;
  // A lookup that takes this long: sleeps for real, and/or moves `virtualClock` on.
  std::chrono::nanoseconds lookupDelay{0};
  std::chrono::nanoseconds virtualLookupDelay{0};
  std::shared_ptr<VirtualClock> virtualClock;
  // Windows have nothing below them during the first this many lookups (one lookup = one
  // windowAt or windowNumbered): a toolkit building its tree on the first question
  // answers its window.
  std::atomic<int> unbuiltLookups{0};

  // --- observations ------------------------------------------------------------------
  std::atomic<int> prompts{0};
  std::atomic<int> switchedOn{0};
  std::atomic<int> queries{0};  // window lookups and attribute reads
  std::vector<std::pair<float, float>> positionsAsked() const;

 private:
  static constexpr std::int64_t shortcutPid = -7;
  bool shortcut() const { return hit || hitAt; }
  NodeRef shortcutApplication();
  mutable std::mutex mutex_;  // guards positions_, shortcut_ and windowCalls_
  std::vector<std::pair<float, float>> positions_;
  NodeRef shortcutApp_, shortcutWindow_;
  int windowCalls_ = 0;
};

// Input monitors that deliver what the test emits. Main thread only (the test's thread).
class FakeInputMonitor final : public InputMonitor {
 public:
  std::optional<Token> addGlobalMonitor(EventMask mask, GlobalHandler handler) override;
  std::optional<Token> addLocalMonitor(EventMask mask, LocalHandler handler) override;
  void removeMonitor(Token token) override;

  // Delivers one event to the global monitors (or the local ones) whose mask has its type.
  void emit(const Event& event, bool local = false);
  // Plays events on the main queue at the given delays from now (virtual time).
  struct Scripted {
    std::chrono::nanoseconds at;
    Event event;
    bool local = false;
  };
  void play(MainQueue& queue, const std::vector<Scripted>& script);

  static Event click(EventType type, double x, double y, std::int64_t clickCount = 1);
  static Event scroll(double x, double y, double dx, double dy);

  // --- knobs: refuse monitors (all, or the n-th install counted from 1) ---------------
  bool refuseAll = false;
  std::set<int> refuseInstall;

  std::size_t installed() const { return monitors_.size(); }
  int removals = 0;

 private:
  struct Monitor {
    EventMask mask;
    bool local;
    GlobalHandler global;
    LocalHandler localHandler;
  };
  std::optional<Token> add(Monitor m);
  ObserverRegistry<Monitor> monitors_;
  int installs_ = 0;
};

// A workspace whose activations the test performs. Main thread only.
class FakeWorkspace final : public Workspace {
 public:
  std::optional<RunningApplication> frontmostApplication() override { return frontmost; }
  ObserverToken addActivationObserver(ActivationHandler handler) override;
  void removeObserver(ObserverToken token) override;

  // Makes `app` frontmost and tells the observers; nullopt sends a notification without
  // an application.
  void activate(const std::optional<RunningApplication>& app);
  static RunningApplication app(const std::string& id, const std::string& name, std::int64_t pid);

  std::optional<RunningApplication> frontmost;
  std::size_t observers() const { return observers_.size(); }

 private:
  ObserverRegistry<ActivationHandler> observers_;
};

}  // namespace quillory::fakes
