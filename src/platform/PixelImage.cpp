/*
 * Builds, reads, repacks and resizes PixelImage pictures. scaledImage resizes in two separable
 * passes. First, spans computes, for each output column and each output row, a starting source
 * index and per-source weights. The horizontal pass then applies the column spans to every source
 * row, writing into a float buffer. The vertical pass applies the row spans to that buffer and
 * rounds the result into bytes. filled and at agree on byte order: the word's low byte goes first,
 * so 0xAARRGGBB is stored as B, G, R, A.
 */
#include "platform/PixelImage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillory {
namespace {

// For each output index, the source indices it covers and how much of each (weights sum
// to 1). Shrinking averages; growing repeats the nearest source pixel.
struct Span {
  int first = 0;
  std::vector<float> weights;
};

// Example of shrinking 6 to 4: step is 1.5, so output 1 covers [1.5, 3.0) and gets source 1 with
// weight 0.5/1.5 ≈ 0.33 and source 2 with weight 1.0/1.5 ≈ 0.67. Equal sizes give step 1 and a
// single weight of 1 per output.
std::vector<Span> spans(int sourceSize, int outputSize) {
  std::vector<Span> out(static_cast<std::size_t>(outputSize));
  const double step = static_cast<double>(sourceSize) / outputSize;
  for (int o = 0; o < outputSize; ++o) {
    double begin = o * step, end = (o + 1) * step;
    if (step < 1) {  // growing: the source pixel under the output pixel's centre
      // Growing 2 to 5: step is 0.4 and output 3's centre is 3.5 × 0.4 = 1.4, so it takes source
      // 1; the clamp keeps the far edge inside the source.
      int s = std::clamp(static_cast<int>((o + 0.5) * step), 0, sourceSize - 1);
      out[static_cast<std::size_t>(o)] = {s, {1.0f}};
      continue;
    }
    int first = static_cast<int>(std::floor(begin));
    // The clamp stops a ceil of an end just above sourceSize from reaching past the last source
    // index. A zero or negative cover is stored as weight 0 rather than skipped, so weight k
    // always belongs to source first + k.
    int last = std::min(sourceSize - 1, static_cast<int>(std::ceil(end)) - 1);
    Span span{first, {}};
    for (int s = first; s <= last; ++s) {
      double cover = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      span.weights.push_back(static_cast<float>(std::max(0.0, cover) / step));
    }
    out[static_cast<std::size_t>(o)] = std::move(span);
  }
  return out;
}

}  // namespace

PixelImage PixelImage::filled(int width, int height, std::uint32_t argb) {
  PixelImage image{width, height, {}};
  image.pixels.resize(static_cast<std::size_t>(std::max(0, width)) * std::max(0, height) * 4);
  // A zero or negative width or height leaves the buffer empty, so this loop writes nothing.
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    image.pixels[i] = static_cast<std::uint8_t>(argb);
    image.pixels[i + 1] = static_cast<std::uint8_t>(argb >> 8);
    image.pixels[i + 2] = static_cast<std::uint8_t>(argb >> 16);
    image.pixels[i + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return image;
}

std::uint32_t PixelImage::at(int x, int y) const {
  const auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

PixelImage packedImage(const std::uint8_t* bytes, int width, int height, std::size_t rowStride) {
  PixelImage image{width, height, {}};
  if (width <= 0 || height <= 0 || !bytes) return PixelImage{};
  image.pixels.resize(image.bytesPerRow() * height);
  for (int y = 0; y < height; ++y)
    std::memcpy(&image.pixels[image.bytesPerRow() * y], bytes + rowStride * y, image.bytesPerRow());
  return image;
}

PixelImage scaledImage(const PixelImage& source, int width, int height) {
  if (source.empty() || width <= 0 || height <= 0 ||
      source.pixels.size() < source.bytesPerRow() * static_cast<std::size_t>(source.height))
    return PixelImage{};
  // When the size is unchanged, a copy of the source is returned and both passes are skipped.
  if (width == source.width && height == source.height) return source;
  const auto columns = spans(source.width, width);
  const auto rows = spans(source.height, height);

  // Horizontal pass into floats (one row of the source at a time), then vertical.
  std::vector<float> across(static_cast<std::size_t>(width) * source.height * 4);
  // The intermediate buffer holds width by source.height pixels of four floats each; they stay
  // unrounded so the vertical pass loses no precision.
  for (int y = 0; y < source.height; ++y) {
    const std::uint8_t* row = &source.pixels[source.bytesPerRow() * y];
    float* outRow = &across[static_cast<std::size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      const Span& span = columns[static_cast<std::size_t>(x)];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < span.weights.size(); ++k) {
        const std::uint8_t* p = row + (static_cast<std::size_t>(span.first) + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += span.weights[k] * p[c];
      }
      std::memcpy(outRow + static_cast<std::size_t>(x) * 4, acc, sizeof acc);
    }
  }
  PixelImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  std::vector<float> acc(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    const Span& span = rows[static_cast<std::size_t>(y)];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t k = 0; k < span.weights.size(); ++k) {
      const float* in = &across[(static_cast<std::size_t>(span.first) + k) * width * 4];
      const float w = span.weights[k];
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += w * in[i];
    }
    std::uint8_t* dst = &out.pixels[out.bytesPerRow() * y];
    // Adding 0.5 before the truncating cast rounds to nearest; the clamps keep negative sums and
    // 255.5 inside a byte.
    for (std::size_t i = 0; i < acc.size(); ++i)
      dst[i] = static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, acc[i]) + 0.5f));  // rounded
  }
  return out;
}

}  // namespace quillory
