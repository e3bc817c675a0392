#pragma once
#include <memory>
#include <optional>

#include "platform/Error.hpp"
#include "platform/PixelImage.hpp"
#include "platform/ShareableContent.hpp"

namespace quillory {

// Still images of single windows and the icons of running applications.
class WindowImages {
 public:
  virtual ~WindowImages() = default;

  // Takes still images, one at a time, while it lives. X11: holds a connection that keeps
  // every top-level window's contents in an off-screen pixmap (composite redirection), so
  // covered windows show their own content; the first image waits briefly for windows to
  // repaint what redirection asked them to draw again.
  class Session {
   public:
    virtual ~Session() = default;
    // The owner's thread; blocking; never the main thread. The window alone (covered parts
    // included, no pointer) scaled to width by height pixels. Fails for a window that is
    // gone or has no picture (minimised, on another workspace).
    virtual Result<PixelImage> captureWindow(const ShareableWindow& window, int width, int height) = 0;
  };

  // Thread-safe; blocking; never the main thread. Fails when the window server cannot be
  // asked.
  virtual Result<std::unique_ptr<Session>> openSession() = 0;

  // Thread-safe; blocking; never the main thread. The application's icon as a picture of
  // size by size pixels: X11 from a window of that process (_NET_WM_ICON), else from the
  // icon theme by the application id. Nothing when neither has one.
  virtual std::optional<PixelImage> applicationIcon(const ShareableApplication& application, int size) = 0;
};

}  // namespace quillory
