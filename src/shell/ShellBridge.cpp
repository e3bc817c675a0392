/*
 * Takes JSON requests from the editor page, checks the sender's origin and handles each request in
 * its own main-queue task. Replies and pushed events go back as a script that raises a CustomEvent
 * on the page's window. replyPage_ records which page load asked, and deliver() drops a reply once
 * the view shows another page number or an origin that is not the editor's. Recorder changes push
 * state snapshots, and window-list changes push sources events. Handlers that answer later capture
 * the id and page through laterReply().
 */
#include "shell/ShellBridge.hpp"

#include <algorithm>
#include <chrono>

#include "platform/JsonText.hpp"
#include "platform/Log.hpp"

namespace quillory {

using nlohmann::json;

namespace {

// A value outside the enum falls through to "idle".
const char* stateName(RecorderState state) {
  switch (state) {
    case RecorderState::idle:
      return "idle";
    case RecorderState::preparing:
      return "preparing";
    case RecorderState::recording:
      return "recording";
    case RecorderState::stopping:
      return "stopping";
  }
  return "idle";
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::shared_ptr<ShellBridge> ShellBridge::create(Dependencies deps) {
  std::shared_ptr<ShellBridge> bridge(new ShellBridge(std::move(deps)));
  // The announcement comes before the value is stored; the snapshot is taken on a later
  // turn of the main loop, so it shows the value after the change.
  std::weak_ptr<ShellBridge> weak = bridge;
  auto queue = bridge->deps_.mainQueue;
  bridge->subscription_ = bridge->deps_.recorder->objectWillChange.subscribe([weak, queue] {
    queue->async([weak] {
      if (auto self = weak.lock()) self->dispatch(stateEvent, self->stateSnapshot());
    });
  });
  // Without a window list no observer is added; windowsToken_ stays empty, and the destructor
  // removes nothing.
  if (auto windows = bridge->deps_.windowList) {
    bridge->windowsToken_ = windows->addChangeObserver([weak] {
      if (auto self = weak.lock()) self->dispatch(sourcesEvent, json::object());
    });
  }
  return bridge;
}

ShellBridge::~ShellBridge() {
  if (windowsToken_) deps_.windowList->removeChangeObserver(*windowsToken_);
}

bool ShellBridge::isEditorOrigin(const std::string& origin) const {
  // A null editorOrigins or an empty origin is refused; the list is fetched afresh on each call
  // and matched as exact strings.
  if (!deps_.editorOrigins || origin.empty()) return false;
  const auto origins = deps_.editorOrigins();
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

void ShellBridge::didReceive(const ScriptMessage& message) {
  if (!isEditorOrigin(message.origin)) return;
  // The page may send anything; a body that is not JSON gets no reply, like one that is not
  // an object.
  json body = json::parse(message.bodyJson, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return;
  std::weak_ptr<ShellBridge> weak = weak_from_this();
  // The page number is captured now, with the message, and not looked up when the task runs.
  deps_.mainQueue->async([weak, body = std::move(body), page = message.page] {
    if (auto self = weak.lock()) self->handle(body, page);
  });
}

void ShellBridge::handle(const json& request, std::uint64_t page) {
  if (!request.is_object() || request.empty()) return;
  // Set before validation, so every reply made during this call, and any laterReply() closure made
  // from it, goes to this page.
  replyPage_ = page;
  // A float is never an id, even 7.0: the page's integers arrive as integers.
  auto id = request.find("id");
  // Without an integer id or a string method there is no reply at all, since there is nothing to
  // answer to.
  if (id == request.end() || !id->is_number_integer()) return;
  auto method = request.find("method");
  if (method == request.end() || !method->is_string()) return;
  auto given = request.find("params");
  // Missing or non-object params become {}, so handlers can look up keys without checking the type
  // first.
  const json params = given != request.end() && given->is_object() ? *given : json::object();

  const auto& name = method->get_ref<const std::string&>();
  if (name == "getState") return reply(*id, stateSnapshot());
  if (name == "startRecording") return startRecording(*id, params);
  if (name == "stopRecording") return stopRecording(*id);
  if (name == "listCaptureSources") return listCaptureSources(*id);
  if (name == "pickWindow") return pickWindow(*id);
  if (name == "listRecordings") return listRecordings(*id);
  if (name == "listMicrophones") return listMicrophones(*id);
  if (name == "setMicrophone") return setMicrophone(*id, params);
  if (name == "deleteRecording") return deleteRecording(*id, params);
  if (name == "revealRecording") return revealRecording(*id, params);
  if (name == "revealExport") return revealExport(*id, params);
  replyError(*id, "Unknown method: " + name);
}

json ShellBridge::stateSnapshot() const {
  const auto& recorder = *deps_.recorder;
  // startedAtMs is the start time since its clock's epoch, in fractional milliseconds, or null
  // when there is none; lastError and lastRecordingFolder are null when absent.
  json startedAtMs = nullptr;
  if (auto started = recorder.recordingStartedAt()) {
    using Ms = std::chrono::duration<double, std::milli>;
    startedAtMs = std::chrono::duration_cast<Ms>(started->time_since_epoch()).count();
  }
  json lastError = recorder.lastError() ? json(*recorder.lastError()) : json(nullptr);
  json folder = recorder.lastRecording() ? json(recorder.lastRecording()->folderURL.string()) : json(nullptr);
  return {{"state", stateName(recorder.state())},
          {"capturingSelf", recorder.capturingSelf()},
          {"lastError", std::move(lastError)},
          {"startedAtMs", std::move(startedAtMs)},
          {"lastRecordingFolder", std::move(folder)}};
}

void ShellBridge::reply(const json& id, json result) {
  deliver(replyEvent, {{"id", id}, {"ok", true}, {"result", std::move(result)}}, replyPage_);
}

void ShellBridge::replyError(const json& id, std::string_view message) {
  deliver(replyEvent, {{"id", id}, {"ok", false}, {"error", message}}, replyPage_);
}

std::function<void(Result<json>)> ShellBridge::laterReply(const json& id) {
  std::weak_ptr<ShellBridge> weak = weak_from_this();
  auto queue = deps_.mainQueue;
  // replyPage_ is captured now, because other requests may change it before the result comes. It
  // is restored before reply() so the answer reaches the page that asked. The completion may run
  // on any thread, so it only posts to the queue.
  return [weak, queue, id, page = replyPage_](Result<json> result) {
    queue->async([weak, id, page, result = std::move(result)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      self->replyPage_ = page;
      if (result)
        self->reply(id, std::move(*result));
      else
        self->replyError(id, result.error().localizedDescription());
    });
  };
}

void ShellBridge::dispatch(std::string_view event, const json& payload) {
  deliver(event, payload, std::nullopt);
}

void ShellBridge::deliver(std::string_view event, const json& payload, std::optional<std::uint64_t> page) {
  auto view = webView_.lock();
  if (!view) return;
  // A page that appears later reads the state afresh; a reply is its asker's alone (the
  // window list of every window, for one, must not reach a page the window went on to).
  const auto shown = view->currentPage();
  // Events without a page (state and sources) need only an editor origin; a reply also needs the
  // same page number.
  if (!isEditorOrigin(shown.origin) || (page && *page != shown.number)) {
    log::debug(log::domain::shell,
               "dropped a %.*s event: the page that would get it is not the one that asked",
               int(event.size()), event.data());
    return;
  }
  view->evaluateJavaScript(eventScript(event, payload));
}

std::string ShellBridge::eventScript(std::string_view event, const json& payload) {
  // JSON allows U+2028 and U+2029 raw in strings; older JavaScript ends a line there.
  std::string text = jsonText(payload, -1);
  replaceAll(text, "\u2028", "\\u2028");
  replaceAll(text, "\u2029", "\\u2029");
  // The payload becomes the detail's object literal: an empty object sent as "quillory:sources"
  // gives window.dispatchEvent(new CustomEvent('quillory:sources', {detail: {}}));
  return "window.dispatchEvent(new CustomEvent('" + std::string(event) + "', {detail: " + text + "}));";
}

}  // namespace quillory
