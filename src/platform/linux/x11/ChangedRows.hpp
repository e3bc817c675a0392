#pragma once
#include <cstdint>

namespace quillory::lnx {

// Rows [top, bottom) of a picture; empty when top == bottom.
struct RowBand {
  int top = 0;
  int bottom = 0;
  bool empty() const { return top >= bottom; }
};

// The rows of two pictures of the same layout (`stride` bytes a row, the first `rowBytes`
// of them pixels) that differ, looked for among rows [from, to): from the first differing
// row to the last. Empty when the pictures are the same there.
//
// Applications that repaint their whole window each frame (browsers, toolkits drawing
// off-screen) damage every pixel while a few change, so damage alone would make every
// frame a new picture. Rows are compared from both ends inwards, so a change costs the
// comparison of the rows outside it: at worst two 1080p pictures read once (about a
// millisecond; memcmp is vectorised). Any thread; no state.
RowBand differingRows(const std::uint8_t* a, const std::uint8_t* b, int stride, int rowBytes, int from,
                      int to);

}  // namespace quillory::lnx
