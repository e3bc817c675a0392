#pragma once
#include <memory>

#include "platform/ImageCodec.hpp"
#include "platform/WindowImages.hpp"

namespace quillory::lnx {

// Window thumbnails from XComposite pixmaps and application icons from _NET_WM_ICON or
// the icon theme. Each session and each icon lookup uses an X connection of its own, on the
// caller's thread (never the main thread); the pixels are read with MIT-SHM where the
// server offers it and shrunk on that same thread.
class X11WindowImages final : public WindowImages {
 public:
  // `codec` reads icon files of the theme; may be null (then only _NET_WM_ICON counts).
  explicit X11WindowImages(std::shared_ptr<ImageCodec> codec) : codec_(std::move(codec)) {}

  // Thread-safe; blocking (a connection, composite redirection).
  Result<std::unique_ptr<Session>> openSession() override;
  // Thread-safe; blocking (a few round trips per window of the application).
  std::optional<PixelImage> applicationIcon(const ShareableApplication& application, int size) override;

 private:
  std::shared_ptr<ImageCodec> codec_;
};

}  // namespace quillory::lnx
