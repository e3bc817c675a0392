#pragma once
#include <optional>
#include <string>
#include <variant>

#include "platform/Error.hpp"

namespace quillory {

// The capture engine's own failures, each with the fixed text the user sees.
struct CaptureError {
  enum class Code {
    writerFailed,
    noDisplay,
    noApplicationCapture,
    alreadyRunning,
    notRunning,
    noVideoWritten
  };
  Code code;
  std::string message;  // writerFailed only: what went wrong

  static CaptureError writerFailed(std::string message) { return {Code::writerFailed, std::move(message)}; }
  static CaptureError noDisplay() { return {Code::noDisplay, {}}; }
  // Where the system's chooser picks what is recorded (Wayland), it cannot pick an
  // application: saying only "no display" would send the user looking for the wrong fault.
  static CaptureError noApplicationCapture() { return {Code::noApplicationCapture, {}}; }
  static CaptureError alreadyRunning() { return {Code::alreadyRunning, {}}; }
  static CaptureError notRunning() { return {Code::notRunning, {}}; }
  static CaptureError noVideoWritten() { return {Code::noVideoWritten, {}}; }

  std::string localizedDescription() const;
  bool operator==(const CaptureError&) const = default;
};

// What a start or stop fails with: one of the engine's own errors, or an error of the
// platform (window server, media, files) passed on as it came.
class CaptureFailure {
 public:
  CaptureFailure(CaptureError e) : value_(std::move(e)) {}
  CaptureFailure(Error e) : value_(std::move(e)) {}

  std::string localizedDescription() const;
  // The engine's own error, when it is one.
  std::optional<CaptureError::Code> code() const;
  // Whether the person called the operation off (a platform error says so).
  bool cancelledByUser() const;

 private:
  std::variant<CaptureError, Error> value_;
};

template <class T>
using CaptureResult = Result<T, CaptureFailure>;

}  // namespace quillory
