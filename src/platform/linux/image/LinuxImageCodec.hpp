#pragma once
#include "platform/ImageCodec.hpp"

namespace quillory::lnx {

// JPEG through libjpeg-turbo, PNG through libpng's simplified interface. Thread-safe: each
// call uses its own encoder state.
class LinuxImageCodec final : public ImageCodec {
 public:
  std::optional<std::vector<std::uint8_t>> encodeJPEG(const PixelImage& image, double quality) override;
  std::optional<std::vector<std::uint8_t>> encodePNG(const PixelImage& image) override;
  std::optional<PixelImage> decodeFile(const std::filesystem::path& path) override;
  std::optional<PixelImage> decode(const std::vector<std::uint8_t>& bytes) override;
};

}  // namespace quillory::lnx
