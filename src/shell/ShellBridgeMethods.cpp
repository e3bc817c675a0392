// The requests the editor page may make, one function each. A parameter that is absent or
// of another type takes the method's default; it never fails the request by itself.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "capture/CaptureEngine.hpp"
#include "library/RecordingsLibrary.hpp"
#include "shell/ShellBridge.hpp"

namespace quillory {

using nlohmann::json;

namespace {

constexpr const char* kUnknownPath = "Unknown recording path.";

// The page's countdown: 0 to 10 seconds; anything but an integer means none.
int countdownSeconds(const json& params) {
  constexpr std::int64_t longest = 10;
  auto it = params.find("countdownSeconds");
  if (it == params.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned())
    return static_cast<int>(std::min<std::uint64_t>(it->get<std::uint64_t>(), longest));
  return static_cast<int>(std::clamp<std::int64_t>(it->get<std::int64_t>(), 0, longest));
}

// A window number: an integer that fits 32 unsigned bits.
std::optional<std::uint32_t> windowNumber(const json& params) {
  auto it = params.find("windowID");
  if (it == params.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto n = it->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  auto n = it->get<std::int64_t>();
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<std::string> stringParam(const json& params, const char* key) {
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

void ShellBridge::startRecording(const json& id, const Params& params) {
  auto systemAudio = params.find("systemAudio");
  const bool withSystemAudio =
      systemAudio == params.end() || !systemAudio->is_boolean() || systemAudio->get<bool>();
  CaptureSource source = CaptureSource::mainDisplay();
  const auto kind = stringParam(params, "source");
  if (kind == "window") {
    // A number outside 32 bits names no window; it is treated like a missing one.
    auto number = windowNumber(params);
    if (!number) return replyError(id, "windowID is required for window capture.");
    source = CaptureSource::window(*number);
  } else if (kind == "app") {
    auto bundleID = stringParam(params, "bundleID");
    if (!bundleID) return replyError(id, "bundleID is required for app capture.");
    source = CaptureSource::app(std::move(*bundleID));
  }
  // The controller ignores the call unless idle; the snapshot and later state events show
  // whether it started.
  deps_.recorder->startRecording(source, withSystemAudio, countdownSeconds(params));
  reply(id, stateSnapshot());
}

void ShellBridge::stopRecording(const json& id) {
  if (deps_.recorder->state() == RecorderState::recording) deps_.recorder->stop();
  reply(id, stateSnapshot());
}

void ShellBridge::listCaptureSources(const json& id) {
  auto answer = laterReply(id);
  if (!deps_.captureSources) return answer(fail("The capture sources cannot be listed."));
  deps_.captureSources(std::move(answer));
}

void ShellBridge::pickWindow(const json& id) {
  auto answer = laterReply(id);
  if (!deps_.windowPicker) return answer(WindowPicking::answerJson(std::nullopt));
  deps_.windowPicker->begin([answer](Result<std::optional<WindowPicking::Candidate>> picked) {
    if (!picked) return answer(std::unexpected(picked.error()));
    answer(WindowPicking::answerJson(*picked));
  });
}

void ShellBridge::listRecordings(const json& id) {
  const auto inProgress = folderInProgress();
  auto list = RecordingsLibrary::list(recordingsRoot());
  if (!list) return replyError(id, list.error().localizedDescription());
  // Its folder already holds the ".part" movie, but it is not a recording yet.
  if (inProgress) {
    const auto running = inProgress->string();
    std::erase_if(*list, [&](const RecordingsLibrary::Summary& s) { return s.folderPath == running; });
  }
  reply(id, RecordingsLibrary::json(*list));
}

void ShellBridge::listMicrophones(const json& id) {
  std::vector<CaptureEngine::Microphone> microphones;
  if (deps_.audioDevices) microphones = CaptureEngine::microphones(*deps_.audioDevices);
  reply(id, CaptureEngine::microphonesDocument(microphones, deps_.recorder->selectedMicrophoneID()));
}

void ShellBridge::setMicrophone(const json& id, const Params& params) {
  deps_.recorder->setSelectedMicrophoneID(stringParam(params, "id"));
  reply(id, true);
}

void ShellBridge::deleteRecording(const json& id, const Params& params) {
  const auto root = recordingsRoot();
  const auto given = stringParam(params, "folderPath");
  // Only a whole recording goes: never the root, whatever spelling of it was sent, nor
  // a file or folder inside a recording.
  const auto folder =
      given && !root.empty() ? RecordingsLibrary::recordingFolder(*given, root) : std::nullopt;
  if (!folder) return replyError(id, kUnknownPath);
  if (auto running = folderInProgress()) {
    if (*running == *folder || RecordingsLibrary::validatedURL(running->string(), root) == folder)
      return replyError(id, "That recording is still in progress.");
  }
  if (!deps_.trash) return replyError(id, "The recording could not be moved to the trash.");
  auto moved = deps_.trash->moveToTrash(*folder);
  if (!moved) return replyError(id, moved.error().localizedDescription());
  reply(id, true);
}

void ShellBridge::revealRecording(const json& id, const Params& params) {
  const auto root = recordingsRoot();
  const auto given = stringParam(params, "path");
  const auto item = given && !root.empty() ? RecordingsLibrary::validatedURL(*given, root) : std::nullopt;
  if (!item) return replyError(id, kUnknownPath);
  if (deps_.fileViewer) deps_.fileViewer->revealItems({*item});
  reply(id, true);
}

// {"name": the recording's folder name, "file": the export's name in its Exports folder}.
// The page names the export, never a path: the file is found under the recordings root.
void ShellBridge::revealExport(const json& id, const Params& params) {
  const auto recording = stringParam(params, "name");
  const auto file = stringParam(params, "file");
  const auto item =
      recording && file ? RecordingsLibrary::exportedItem(recordingsRoot(), *recording, *file) : std::nullopt;
  if (!item) return replyError(id, "This recording has no such export.");
  if (deps_.fileViewer) deps_.fileViewer->revealItems({*item});
  reply(id, true);
}

// Empty without system information: then no path is a recording's.
std::filesystem::path ShellBridge::recordingsRoot() const {
  return deps_.systemInfo ? deps_.systemInfo->recordingsRoot() : std::filesystem::path();
}

std::optional<std::filesystem::path> ShellBridge::folderInProgress() const {
  const auto& engine = deps_.recorder->engine();
  return engine ? engine->folderURL() : std::nullopt;
}

}  // namespace quillory
