/*
 * Turns the capture engine's failures into the text the user sees. CaptureError carries a fixed
 * message per code, and writerFailed also appends its detail. CaptureFailure holds either an
 * engine error or a platform Error, and forwards each question to whichever one it holds.
 */
#include "capture/CaptureError.hpp"

namespace quillory {

std::string CaptureError::localizedDescription() const {
  switch (code) {
    case Code::writerFailed:
      return "Could not write the recording: " + message;
    case Code::noDisplay:
      return "No display available to record.";
    case Code::noApplicationCapture:
      return "Recording an application is not available on Wayland: the desktop's sharing dialog, which "
             "picks what is recorded there, offers only a display or a window. Record the display, or "
             "a window chosen in that dialog.";
    case Code::alreadyRunning:
      return "A recording is already in progress.";
    case Code::notRunning:
      return "No recording is in progress.";
    case Code::noVideoWritten:
      return "The recording contained no video frames.";
  }
  // Only reached if code holds a value outside the enum, which gives an empty text.
  return {};
}

std::string CaptureFailure::localizedDescription() const {
  return std::visit([](const auto& e) -> std::string { return e.localizedDescription(); }, value_);
}

std::optional<CaptureError::Code> CaptureFailure::code() const {
  // A platform Error has no engine code, so it yields nullopt.
  if (auto e = std::get_if<CaptureError>(&value_)) return e->code;
  return std::nullopt;
}

bool CaptureFailure::cancelledByUser() const {
  auto e = std::get_if<Error>(&value_);
  // Only a platform Error can report a cancellation, so an engine error always answers false.
  return e && e->cancelledByUser;
}

}  // namespace quillory
