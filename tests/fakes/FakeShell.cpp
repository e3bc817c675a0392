/*
 * Implements the bridge fakes. The web view turns recorded dispatchEvent scripts back into a name
 * and a JSON detail. The trash records moves or refuses them. The picker holds one completion
 * until the test answers it.
 */
#include "fakes/FakeShell.hpp"

namespace quillory::fakes {

FakeWebView::Event FakeWebView::decode(const std::string& script) {
  static const std::string head = "window.dispatchEvent(new CustomEvent('";
  static const std::string middle = "', {detail: ";
  static const std::string tail = "}));";
  Event event{"", nlohmann::json(nlohmann::json::value_t::discarded)};
  // Prefix, minimum length and suffix are checked before any search, so the index arithmetic below
  // cannot underflow.
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + middle.size() + tail.size() ||
      script.compare(script.size() - tail.size(), tail.size(), tail) != 0)
    return event;
  const auto nameEnd = script.find(middle, head.size());
  if (nameEnd == std::string::npos) return event;
  const auto detailStart = nameEnd + middle.size();
  // Keeps the detail's length non-negative before it is cut out.
  if (detailStart > script.size() - tail.size()) return event;
  event.name = script.substr(head.size(), nameEnd - head.size());
  // Parsing without exceptions yields a discarded value for bad JSON instead of throwing.
  event.detail = nlohmann::json::parse(script.substr(detailStart, script.size() - tail.size() - detailStart),
                                       nullptr, false);
  return event;
}

std::vector<FakeWebView::Event> FakeWebView::events(const std::string& name) const {
  std::vector<Event> out;
  for (const auto& script : scripts) {
    auto event = decode(script);
    if (name.empty() || event.name == name) out.push_back(std::move(event));
  }
  return out;
}

Result<void> FakeTrash::moveToTrash(const std::filesystem::path& item) {
  if (error) return fail(*error);
  moved.push_back(item);
  return {};
}

void FakeWindowPicker::begin(Completion completion) {
  ++begins;
  // A failing picker answers inside begin and leaves no completion pending.
  if (failure) return completion(fail(*failure));
  pending = std::move(completion);
}

void FakeWindowPicker::answer(std::optional<Candidate> picked) {
  auto completion = std::move(pending);
  pending = nullptr;
  if (completion) completion(std::move(picked));
}

}  // namespace quillory::fakes
