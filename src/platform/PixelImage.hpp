#pragma once
#include <cstdint>
#include <vector>

namespace quillory {

// A picture in memory: 8-bit BGRA (little-endian ARGB32, as X and cairo lay it out),
// premultiplied alpha, rows packed without padding.
struct PixelImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  bool empty() const { return width <= 0 || height <= 0; }
  std::size_t bytesPerRow() const { return static_cast<std::size_t>(width) * 4; }
  static PixelImage filled(int width, int height, std::uint32_t argb);
  // Pixel at (x, y) as 0xAARRGGBB.
  std::uint32_t at(int x, int y) const;
};

// Any thread; pure. The whole of `source` drawn into a picture of width by height pixels:
// each output pixel is the area-weighted mean of the source pixels it covers, so a large
// window shrunk to a thumbnail keeps thin lines and text as shades instead of dropping
// them (what plain bilinear sampling does at 6:1). An empty source or size gives an empty
// picture.
PixelImage scaledImage(const PixelImage& source, int width, int height);

// Any thread; pure. The image over `rowStride`-spaced rows (a server's padded rows) as
// packed rows; `bytes` must hold height rows.
PixelImage packedImage(const std::uint8_t* bytes, int width, int height, std::size_t rowStride);

}  // namespace quillory
