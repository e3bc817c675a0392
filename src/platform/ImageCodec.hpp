#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/PixelImage.hpp"

namespace quillory {

// Image file formats. Linux: libjpeg-turbo and libpng. Every method is thread-safe,
// blocking (CPU work) and never fails outward: a failure is "no value".
class ImageCodec {
 public:
  virtual ~ImageCodec() = default;
  // JPEG of the picture with its alpha dropped (premultiplied colours are over black);
  // `quality` from 0 (smallest) to 1 (best).
  virtual std::optional<std::vector<std::uint8_t>> encodeJPEG(const PixelImage& image, double quality) = 0;
  // PNG with alpha, no extra chunks.
  virtual std::optional<std::vector<std::uint8_t>> encodePNG(const PixelImage& image) = 0;
  // A PNG or JPEG file read back (PNG with alpha); nothing when unreadable.
  virtual std::optional<PixelImage> decodeFile(const std::filesystem::path& path) = 0;
  virtual std::optional<PixelImage> decode(const std::vector<std::uint8_t>& bytes) = 0;
};

}  // namespace quillory
