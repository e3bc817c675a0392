/*
 * Copies the 16-row luma and 8-row chroma bands that a partial reconversion will overwrite, then
 * compares the reconverted picture with that copy one macroblock at a time. keep must run before
 * the conversion and compare after it. compare relies on the width, height and band range that
 * keep stored. The copies are packed with no padding, so a row's place in a copy is its distance
 * from the first kept row times the plane's width.
 */
#include "platform/linux/ffmpeg/UnchangedBlocks.hpp"

#include <algorithm>
#include <cstring>

namespace quillory::lnx {
namespace {

// Rows [first, end) of a plane, `bytes` wide, into `to`, packed.
void copyRows(const std::uint8_t* plane, int stride, int first, int end, int bytes,
              std::vector<std::uint8_t>& to) {
  // A band whose end is at or before its first row gives an empty copy rather than a negative
  // size.
  to.resize(static_cast<size_t>(std::max(0, end - first)) * bytes);
  for (int r = first; r < end; ++r)
    std::memcpy(to.data() + static_cast<size_t>(r - first) * bytes,
                plane + static_cast<std::ptrdiff_t>(r) * stride, static_cast<size_t>(bytes));
}

// Whether the block at columns [x, x + w) of plane rows [first, end) equals the kept copy
// (packed, `bytes` wide, starting at row `keptFirst`).
bool sameBlock(const std::uint8_t* plane, int stride, const std::vector<std::uint8_t>& kept, int keptFirst,
               int bytes, int first, int end, int x, int w) {
  // Stops at the first differing row; a band of zero height counts as equal.
  for (int r = first; r < end; ++r)
    if (std::memcmp(plane + static_cast<std::ptrdiff_t>(r) * stride + x,
                    kept.data() + static_cast<size_t>(r - keptFirst) * bytes + x,
                    static_cast<size_t>(w)) != 0)
      return false;
  return true;
}

}  // namespace

void UnchangedBlocks::keep(const I420Planes& p, int width, int height, int top, int bottom) {
  width_ = width;
  height_ = height;
  // Widens the touched pixel rows to whole macroblock rows. For example, top 20 and bottom 40 give
  // macroblock rows 1 and 2, which are pixel rows 16 to 47.
  firstRow_ = std::clamp(top, 0, height) / 16;
  endRow_ = (std::clamp(bottom, 0, height) + 15) / 16;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  // The last macroblock row may reach below the picture; min limits the copy to rows that exist.
  // Chroma has 8 rows per macroblock.
  copyRows(p.y, p.yStride, firstRow_ * 16, std::min(height, endRow_ * 16), width, y_);
  copyRows(p.u, p.uStride, firstRow_ * 8, std::min(ch, endRow_ * 8), cw, u_);
  copyRows(p.v, p.vStride, firstRow_ * 8, std::min(ch, endRow_ * 8), cw, v_);
}

const std::vector<std::uint8_t>& UnchangedBlocks::compare(const I420Planes& p) {
  const int mbw = (width_ + 15) / 16, mbh = (height_ + 15) / 16;
  const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
  // Every flag starts at 1 because macroblock rows outside the kept band were not converted again.
  // A flag's index is row times mbw plus column.
  flags_.assign(static_cast<size_t>(mbw) * mbh, 1);
  for (int row = firstRow_; row < endRow_; ++row) {
    const int y0 = row * 16, y1 = std::min(height_, y0 + 16);
    const int c0 = row * 8, c1 = std::min(ch, c0 + 8);
    for (int col = 0; col < mbw; ++col) {
      // Blocks at the right edge are narrower. For example, width 1000 gives mbw 63 and a last
      // column 8 luma pixels wide and 4 chroma pixels wide.
      const int x = col * 16, w = std::min(16, width_ - x);
      const int cx = col * 8, cwid = std::min(8, cw - cx);
      // Luma is compared first; && stops at the first plane that differs.
      const bool same = sameBlock(p.y, p.yStride, y_, firstRow_ * 16, width_, y0, y1, x, w) &&
                        sameBlock(p.u, p.uStride, u_, firstRow_ * 8, cw, c0, c1, cx, cwid) &&
                        sameBlock(p.v, p.vStride, v_, firstRow_ * 8, cw, c0, c1, cx, cwid);
      flags_[static_cast<size_t>(row) * mbw + col] = same ? 1 : 0;
    }
  }
  return flags_;
}

}  // namespace quillory::lnx
