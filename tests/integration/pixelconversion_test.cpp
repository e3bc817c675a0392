// The writer's BGRA to BT.709 4:2:0 conversion against the colour matrix worked out in
// floating point, on pictures whose sizes exercise both the vector path and the leftovers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/linux/ffmpeg/BgraToI420.hpp"

namespace quillory::lnx {
namespace {

struct Picture {
  int width, height;
  std::vector<std::uint8_t> y, u, v;
  // Every sample starts as 0xEE so a check can tell a sample the converter never wrote. Chroma
  // planes take the rounded-up half of each side: 67x21 gives 34x11 chroma samples.
  Picture(int w, int h)
      : width(w),
        height(h),
        y(std::size_t(w) * h, 0xEE),
        u(std::size_t((w + 1) / 2) * ((h + 1) / 2), 0xEE),
        v(std::size_t((w + 1) / 2) * ((h + 1) / 2), 0xEE) {}
  int chromaWidth() const { return (width + 1) / 2; }
  // Each plane's stride equals its own width, which is why the checks index a sample as row *
  // width + x.
  I420Planes planes() { return {y.data(), width, u.data(), chromaWidth(), v.data(), chromaWidth()}; }
};

// Each input row carries 12 bytes past its 4 * w pixel bytes, so the converter has to step by the
// stride rather than by the width.
struct Bgra {
  int width, height, stride;
  std::vector<std::uint8_t> bytes;
  Bgra(int w, int h, unsigned seed)
      : width(w), height(h), stride(w * 4 + 12), bytes(std::size_t(stride) * h) {
    // A seeded generator gives the same random picture on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  }
  // The bytes at each pixel are blue, green, red, alpha: p[0] is blue and p[2] is red.
  const std::uint8_t* at(int x, int row) const {
    return &bytes[std::size_t(row) * stride + std::size_t(x) * 4];
  }
};

// BT.709, full-range RGB to limited-range YCbCr.
double refY(double r, double g, double b) { return 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255; }
// The divisor is 2 * (1 - 0.0722), so pure blue reaches 128 + 112 = 240.
double refU(double r, double g, double b) {
  return 128 + 224 * (b - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.8556 / 255;
}
// The divisor is 2 * (1 - 0.2126), so pure red reaches 240. With r = 255 the luma term is 54.21,
// and 224 * 200.79 / 1.5748 / 255 is 112.
double refV(double r, double g, double b) {
  return 128 + 224 * (r - (0.2126 * r + 0.7152 * g + 0.0722 * b)) / 1.5748 / 255;
}

// Every sample within one step of the reference (rounding of the fixed-point matrix).
void expectMatchesReference(const Bgra& in, const Picture& out, int top = 0, int bottom = -1) {
  // A negative bottom, the default, checks every row of the picture.
  if (bottom < 0) bottom = in.height;
  for (int row = top; row < bottom; ++row)
    for (int x = 0; x < in.width; ++x) {
      const std::uint8_t* p = in.at(x, row);
      ASSERT_NEAR(out.y[std::size_t(row) * out.width + x], refY(p[2], p[1], p[0]), 1.0)
          << "luma at " << x << "," << row << " of " << in.width << "x" << in.height;
    }
  // Chroma rows run from top / 2 up to the rounded-up half of bottom: a bottom of 41 includes
  // chroma row 20.
  for (int cy = top / 2; cy < (bottom + 1) / 2; ++cy)
    for (int cx = 0; cx < out.chromaWidth(); ++cx) {
      double r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          // The reference averages the 2x2 block. Clamping makes an odd last column or row pair
          // with itself: at width 3, chroma column 1 reads x = 2 twice.
          const std::uint8_t* p =
              in.at(std::min(2 * cx + dx, in.width - 1), std::min(2 * cy + dy, in.height - 1));
          b += p[0] / 4.0, g += p[1] / 4.0, r += p[2] / 4.0;
        }
      std::size_t i = std::size_t(cy) * out.chromaWidth() + cx;
      ASSERT_NEAR(out.u[i], refU(r, g, b), 1.0) << "Cb at " << cx << "," << cy;
      ASSERT_NEAR(out.v[i], refV(r, g, b), 1.0) << "Cr at " << cx << "," << cy;
    }
}

TEST(PixelConversion, WholePicturesOfEverySizeMatchTheMatrix) {
  // 1x1 and 2x2: leftovers only; 16 and 32 wide: vector steps only; odd sizes: a last
  // column and row that pair with themselves; 1920x1080: a screen.
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {3, 5}, {16, 2}, {32, 4}, {67, 21}, {1920, 1080}};
  // A different seed for each size gives each picture its own content.
  unsigned seed = 1;
  for (auto [w, h] : sizes) {
    Bgra in(w, h, seed++);
    Picture out(w, h);
    // Passing the rows 0 to h converts the whole picture.
    bgraToI420(in.bytes.data(), in.stride, w, h, 0, h, out.planes());
    expectMatchesReference(in, out);
  }
}

TEST(PixelConversion, KnownColoursGiveTheirStudioRangeValues) {
  struct Case {
    std::uint8_t b, g, r;
    int y, u, v;
  };
  const Case cases[] = {
      {0, 0, 0, 16, 128, 128},  {255, 255, 255, 235, 128, 128}, {0, 0, 255, 63, 102, 240},
      {0, 255, 0, 173, 42, 26}, {255, 0, 0, 32, 240, 118},      {128, 128, 128, 126, 128, 128},
  };
  for (const auto& c : cases) {
    // Going by the first test's sizes, 34 is two vector steps of 16 plus two leftovers. Luma
    // column 33 and chroma column 16 therefore come from the leftover code.
    Bgra in(34, 2, 0);
    for (int row = 0; row < 2; ++row)
      for (int x = 0; x < 34; ++x) {
        // in is not const, so writing through the pointer that at() returns is allowed.
        auto* p = const_cast<std::uint8_t*>(in.at(x, row));
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 0;
      }
    Picture out(34, 2);
    bgraToI420(in.bytes.data(), in.stride, 34, 2, 0, 2, out.planes());
    // These checks are exact, unlike the one-step tolerance of the reference comparison.
    for (int x : {0, 20, 33}) EXPECT_EQ(out.y[x], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    for (int cx : {0, 16}) {
      EXPECT_EQ(out.u[cx], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_EQ(out.v[cx], c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  }
}

TEST(PixelConversion, ABandOfRowsTouchesOnlyItsWholeChromaRows) {
  Bgra in(70, 41, 7);
  // Odd bounds widen to whole chroma rows: [5, 12) converts rows 4 to 11; [39, 41) the
  // last odd row pairs with itself.
  const struct {
    int top, bottom, firstRow, endRow;
  } bands[] = {{5, 12, 4, 12}, {39, 41, 38, 41}, {10, 10, 10, 10}};
  for (const auto& band : bands) {
    Picture out(70, 41);
    bgraToI420(in.bytes.data(), in.stride, 70, 41, band.top, band.bottom, out.planes());
    for (int row = 0; row < 41; ++row) {
      // Only rows outside the widened band are checked for being left alone. The empty band {10,
      // 10} leaves every row outside.
      bool inside = row >= band.firstRow && row < band.endRow;
      if (inside) continue;
      // One sample per row, at column 3, shows whether the row was touched.
      EXPECT_EQ(out.y[std::size_t(row) * 70 + 3], 0xEE) << "row " << row << " was written";
      // Chroma row row / 2 is checked once, on its even luma row; 35 is the chroma width of 70.
      if (row % 2 == 0) {
        EXPECT_EQ(out.u[std::size_t(row / 2) * 35 + 3], 0xEE) << "chroma row " << row / 2 << " was written";
      }
    }
    // The rows inside the band must also hold correct values, not merely be written.
    expectMatchesReference(in, out, band.firstRow, band.endRow);
  }
}

}  // namespace
}  // namespace quillory::lnx
