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
#include "platform/Workspace.hpp"

namespace quillory::fakes {

// An accessibility interface over trees the test builds. Thread-safe.
class FakeAccessibility final : public Accessibility {
 public:
  // One element: its attributes by key; "AXParent" holds the parent's reference.
  struct Node final : Element {
    std::map<std::string, Value> attributes;
    std::set<std::string> failing;  // keys whose reads fail (as an unresponsive app would)
  };
  using NodeRef = std::shared_ptr<Node>;

  // A node with the given role ("" leaves it out), title ("" leaves it out) and parent.
  static NodeRef node(const std::string& role, const std::string& title = "", const NodeRef& parent = nullptr);
  static void setFrame(const NodeRef& n, double x, double y, double w, double h);

  bool isProcessTrusted() override;
  void requestTrust() override;
  ElementRef elementAtPosition(float x, float y) override;
  std::optional<Value> copyAttributeValue(const ElementRef& element, const std::string& attribute) override;

  // --- knobs -------------------------------------------------------------------------
  std::atomic<bool> trusted{true};
  std::atomic<bool> grantOnPrompt{false};  // the prompt grants access at once
  // The element every position answers (null: nothing there), or a function of the point.
  NodeRef hit;
  std::function<NodeRef(float x, float y)> hitAt;
  // A lookup that takes this long: sleeps for real, and/or moves `virtualClock` on.
  std::chrono::nanoseconds lookupDelay{0};
  std::chrono::nanoseconds virtualLookupDelay{0};
  std::shared_ptr<VirtualClock> virtualClock;

  // --- observations ------------------------------------------------------------------
  std::atomic<int> prompts{0};
  std::atomic<int> queries{0};  // element-at-position calls and attribute reads
  std::vector<std::pair<float, float>> positionsAsked() const;

 private:
  mutable std::mutex mutex_;  // guards positions_
  std::vector<std::pair<float, float>> positions_;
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
  std::map<Token, Monitor> monitors_;
  Token next_ = 1;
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
  std::map<ObserverToken, ActivationHandler> observers_;
  ObserverToken next_ = 1;
};

}  // namespace quillory::fakes
