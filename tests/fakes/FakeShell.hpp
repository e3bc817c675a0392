#pragma once
// Fakes for the page's bridge: a web view that keeps every script it was asked to run, a
// trash that keeps what it was given, and a window picker the test answers.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "overlays/WindowPicking.hpp"
#include "platform/Trash.hpp"
#include "platform/WebView.hpp"

namespace quillory::fakes {

class FakeWebView final : public WebView {
 public:
  void evaluateJavaScript(const std::string& script) override { scripts.push_back(script); }
  Page currentPage() const override { return page; }

  // One script of the form window.dispatchEvent(new CustomEvent('NAME', {detail: JSON}));
  // taken apart. A script of another form gives name "" and a discarded detail.
  struct Event {
    std::string name;
    nlohmann::json detail;
  };
  static Event decode(const std::string& script);
  // Every evaluated script, decoded, in order; those named `name` when one is given.
  std::vector<Event> events(const std::string& name = "") const;

  std::vector<std::string> scripts;
  Page page;  // what the view shows: set it to a page of the editor to hear from the bridge
};

// Moves nothing: remembers what it was asked to move, or fails with `error`.
class FakeTrash final : public Trash {
 public:
  Result<void> moveToTrash(const std::filesystem::path& item) override;
  std::vector<std::filesystem::path> moved;
  std::optional<std::string> error;  // knob: a trash that refuses
};

// Keeps the pending completion; the test answers it. `failure` makes begin fail at once.
class FakeWindowPicker final : public WindowPicking {
 public:
  void begin(Completion completion) override;
  void answer(std::optional<Candidate> picked);
  Completion pending;
  int begins = 0;
  std::optional<std::string> failure;
};

}  // namespace quillory::fakes
