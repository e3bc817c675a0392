#pragma once
// The editor page's way to drive the recorder. The page posts requests {"id", "method",
// "params"} to the web view's "quillory" script message handler; the bridge answers each
// well-formed one with exactly one "quillory:reply" DOM event on window, pushes a
// "quillory:state" event after every change of the recorder controller, and a
// "quillory:sources" event (detail {}) after windows opened or closed, so the page lists
// the capture sources again. Requests from any
// page but the editor's are not answered and change nothing; a reply goes only to the page
// load that asked (one that arrives after the window moved on is dropped), and state
// events only to a page of the editor's origins.
//
// Threads: everything runs on the main thread. "listCaptureSources" and "pickWindow" answer
// later, from their own main-thread task; every other request is answered before its
// handling returns.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlays/WindowPicking.hpp"
#include "platform/AudioDevices.hpp"
#include "platform/ChangeSignal.hpp"
#include "platform/Error.hpp"
#include "platform/FileViewer.hpp"
#include "platform/MainQueue.hpp"
#include "platform/SystemInfo.hpp"
#include "platform/Trash.hpp"
#include "platform/WebView.hpp"
#include "platform/WindowList.hpp"
#include "recorder/RecorderController.hpp"

namespace quillory {

class ShellBridge final : public std::enable_shared_from_this<ShellBridge> {
 public:
  static constexpr const char* replyEvent = "quillory:reply";
  static constexpr const char* stateEvent = "quillory:state";
  static constexpr const char* sourcesEvent = "quillory:sources";

  // The displays, windows and applications document, or the listing's error. Returns at
  // once; the completion runs once on any thread.
  using SourcesListing = std::function<void(std::function<void(Result<nlohmann::json>)>)>;

  struct Dependencies {
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<RecorderController> recorder;
    // The origins whose top frame may drive the recorder, spelled as the page's
    // location.origin spells them ("http://127.0.0.1:PORT", no trailing slash) and compared
    // exactly; asked afresh for each message: the embedded server's port changes when it
    // restarts. Null: no page is answered.
    std::function<std::vector<std::string>()> editorOrigins;
    SourcesListing captureSources;                // null: the listing fails
    std::shared_ptr<SystemInfo> systemInfo;       // the recordings root
    std::shared_ptr<AudioDevices> audioDevices;   // null: no microphone is listed
    std::shared_ptr<Trash> trash;                 // null: deleting fails
    std::shared_ptr<FileViewer> fileViewer;       // null: revealing shows nothing
    std::shared_ptr<WindowPicking> windowPicker;  // null: every pick is cancelled
    std::shared_ptr<WindowList> windowList;       // null: windows opening are not told
  };
  static std::shared_ptr<ShellBridge> create(Dependencies deps);
  ~ShellBridge();
  // What the real platform offers: CaptureSources over the platform's content, its system
  // information, sound devices, trash, file viewer and window list, and the process-wide
  // window picker (made on first use when the platform has overlays).
  static Dependencies dependencies(const Platform& platform, std::shared_ptr<RecorderController> recorder,
                                   std::function<std::vector<std::string>()> editorOrigins);

  // Main thread. Where events go from now on; they are dropped while it is gone or unset.
  void setWebView(std::weak_ptr<WebView> webView) { webView_ = std::move(webView); }

  // Main thread; the web view's entry point. Ignores a message from another origin and a
  // body that is not a JSON object; otherwise handles the request in a task of its own.
  void didReceive(const ScriptMessage& message);
  // Main thread. Dispatches one request object (see the file comment) of page load `page`.
  void handle(const nlohmann::json& request, std::uint64_t page);
  // {"state", "capturingSelf", "lastError", "startedAtMs", "lastRecordingFolder"}, read
  // from the controller now.
  nlohmann::json stateSnapshot() const;

  // Answer the request being handled (or, from laterReply, the one it was made for).
  void reply(const nlohmann::json& id, nlohmann::json result);
  void replyError(const nlohmann::json& id, std::string_view message);
  // Delivers `payload` as the detail of a DOM event named `event` on the window of the
  // editor's page, when the view shows one.
  void dispatch(std::string_view event, const nlohmann::json& payload);
  // The script that dispatch() evaluates. Invalid UTF-8 in the payload becomes U+FFFD, and
  // U+2028 and U+2029 are escaped, so the JSON text can stand inside a script line.
  static std::string eventScript(std::string_view event, const nlohmann::json& payload);

 private:
  explicit ShellBridge(Dependencies deps) : deps_(std::move(deps)) {}
  using Params = nlohmann::json;
  bool isEditorOrigin(const std::string& origin) const;
  // dispatch(), and only to page load `page` when one is given.
  void deliver(std::string_view event, const nlohmann::json& payload, std::optional<std::uint64_t> page);
  // Replies later, on the main queue, when the bridge still exists.
  std::function<void(Result<nlohmann::json>)> laterReply(const nlohmann::json& id);

  void startRecording(const nlohmann::json& id, const Params& params);
  void stopRecording(const nlohmann::json& id);
  void listCaptureSources(const nlohmann::json& id);
  void pickWindow(const nlohmann::json& id);
  void listRecordings(const nlohmann::json& id);
  void listMicrophones(const nlohmann::json& id);
  void setMicrophone(const nlohmann::json& id, const Params& params);
  void deleteRecording(const nlohmann::json& id, const Params& params);
  void revealRecording(const nlohmann::json& id, const Params& params);
  void revealExport(const nlohmann::json& id, const Params& params);

  std::filesystem::path recordingsRoot() const;
  // The folder of the recording in progress: the engine's folder while there is one.
  std::optional<std::filesystem::path> folderInProgress() const;

  Dependencies deps_;
  std::weak_ptr<WebView> webView_;
  // The page load whose request is being answered.
  std::uint64_t replyPage_ = 0;
  ChangeSignal::Subscription subscription_;
  std::optional<WindowList::ObserverToken> windowsToken_;
};

}  // namespace quillory
