/*
 * Converts between encoded bytes and PixelImage, whose BGRA pixels carry premultiplied alpha. JPEG
 * goes through TurboJPEG and PNG through libpng's simplified interface. decode picks JPEG by its
 * start marker and tries PNG otherwise, refusing any side over 16384. PNG pixels are premultiplied
 * after reading, and encodePNG un-premultiplies a copy before writing. Every failure yields
 * nullopt.
 */
#include "platform/linux/image/LinuxImageCodec.hpp"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace quillory::lnx {
namespace {

// The check rejects an empty image or one whose buffer is shorter than height rows of bytesPerRow,
// which is the extent the encoders read.
bool wellFormed(const PixelImage& image) {
  return !image.empty() &&
         image.pixels.size() >= image.bytesPerRow() * static_cast<std::size_t>(image.height);
}

// libpng's simplified interface speaks straight (not premultiplied) alpha.
std::vector<std::uint8_t> unpremultipliedBGRA(const PixelImage& image) {
  // Only height rows are copied; any bytes past them are dropped.
  std::vector<std::uint8_t> out(image.pixels.begin(),
                                image.pixels.begin() + image.bytesPerRow() * image.height);
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    unsigned a = out[i + 3];
    // Fully transparent and fully opaque pixels stay as they are. For example, a = 128 and c = 64
    // gives (16320 + 64) / 128 = 128; the min caps a colour that exceeds its alpha.
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c)
      out[i + c] = static_cast<std::uint8_t>(std::min(255u, (out[i + c] * 255u + a / 2) / a));
  }
  return out;
}

void premultiply(PixelImage& image) {
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    unsigned a = image.pixels[i + 3];
    // The result rounds to nearest. For example, a = 128 and c = 255 gives (32640 + 127) / 255 =
    // 128.
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c)
      image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * a + 127) / 255);
  }
}

std::optional<PixelImage> finishRead(png_image& png) {
  png.format = PNG_FORMAT_BGRA;
  PixelImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
  // Sides above 16384 are refused before the pixel buffer is allocated.
  if (image.empty() || png.width > 16384 || png.height > 16384) {
    png_image_free(&png);
    return std::nullopt;
  }
  // For BGRA this is width·height·4, tightly packed, which matches the row stride of 0 passed to
  // the read.
  image.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  premultiply(image);
  return image;
}

std::optional<PixelImage> decodeJPEG(const std::vector<std::uint8_t>& bytes) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  std::optional<PixelImage> out;
  // The header is checked first so that the size is bounded before the width·height·4 buffer is
  // allocated.
  if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) == 0 &&
      width > 0 && height > 0 && width <= 16384 && height <= 16384) {
    PixelImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // A pitch of 0 means rows are packed at width·4 bytes, the same layout as the buffer allocated
    // above.
    if (tjDecompress2(tj, bytes.data(), bytes.size(), image.pixels.data(), width, 0, height, TJPF_BGRA, 0) ==
        0)
      out = std::move(image);
  }
  tjDestroy(tj);
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> LinuxImageCodec::encodeJPEG(const PixelImage& image,
                                                                     double quality) {
  if (!wellFormed(image)) return std::nullopt;
  tjhandle tj = tjInitCompress();
  if (!tj) return std::nullopt;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Quality runs from 0 to 1 and maps onto TurboJPEG's 1 to 100. For example, 0.85 gives 85 and 0
  // is raised to 1.
  const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
  // BGRX: the alpha byte is ignored, so premultiplied colours come out over black.
  int rc = tjCompress2(tj, image.pixels.data(), image.width, static_cast<int>(image.bytesPerRow()),
                       image.height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, q, TJFLAG_ACCURATEDCT);
  std::optional<std::vector<std::uint8_t>> out;
  // The bytes are copied out because TurboJPEG's buffer must be released with tjFree.
  if (rc == 0 && jpeg && size > 0) out.emplace(jpeg, jpeg + size);
  if (jpeg) tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

std::optional<std::vector<std::uint8_t>> LinuxImageCodec::encodePNG(const PixelImage& image) {
  if (!wellFormed(image)) return std::nullopt;
  auto straight = unpremultipliedBGRA(image);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // First call measures, second writes.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, straight.data(), 0, nullptr) || size == 0)
    return std::nullopt;
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, straight.data(), 0, nullptr))
    return std::nullopt;
  // The second call stores the byte count it actually wrote, and the vector is trimmed to it.
  out.resize(size);
  return out;
}

std::optional<PixelImage> LinuxImageCodec::decode(const std::vector<std::uint8_t>& bytes) {
  // The bytes FF D8 FF begin a JPEG; everything else is tried as PNG.
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return decodeJPEG(bytes);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  return finishRead(png);
}

std::optional<PixelImage> LinuxImageCodec::decodeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An unreadable or empty file counts as no image.
  if (in.bad() || bytes.empty()) return std::nullopt;
  return decode(bytes);
}

}  // namespace quillory::lnx
