#pragma once
#include <cstdint>

namespace quillory::lnx {

// The three planes of a 4:2:0 picture (chroma planes half the width and height, rounded up).
struct I420Planes {
  std::uint8_t* y = nullptr;
  int yStride = 0;
  std::uint8_t* u = nullptr;
  int uStride = 0;
  std::uint8_t* v = nullptr;
  int vStride = 0;
};

// Converts rows [top, bottom) of a full-range BGRA picture into BT.709 limited-range
// 4:2:0, each chroma sample the mean of its 2x2 block (an odd last row or column is
// paired with itself). Rows are widened to whole chroma rows. The same size in and out:
// no scaling. Alpha is ignored.
//
// A screen recording converts every frame, so this is the writer's largest cost after the
// encoder: with AVX2 a 1080p picture takes about 2 ms on one core, where libswscale's
// general path takes about 9 ms. Any thread; no state.
void bgraToI420(const std::uint8_t* bgra, int stride, int width, int height, int top, int bottom,
                const I420Planes& out);

}  // namespace quillory::lnx
