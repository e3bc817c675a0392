#pragma once
// Which 16x16 macroblocks of a 4:2:0 picture came out the same when some of its rows were
// converted again: the encoder codes those as skips without looking at them. An
// application that repaints its window whole changes a few per cent of it (a spinning
// ring, a clock), and the rows that changed still span much that did not.
// Not thread-safe: the writer's worker owns it.
#include <cstdint>
#include <vector>

#include "platform/linux/ffmpeg/BgraToI420.hpp"

namespace quillory::lnx {

class UnchangedBlocks {
 public:
  // Before rows [top, bottom) of `picture` (width x height) are converted again: keeps
  // the macroblock rows they fall in.
  void keep(const I420Planes& picture, int width, int height, int top, int bottom);
  // After that conversion: one flag a macroblock, row by row, 1 where the picture is as it
  // was before. Macroblock rows outside the kept ones are unchanged by construction.
  const std::vector<std::uint8_t>& compare(const I420Planes& picture);

 private:
  int width_ = 0, height_ = 0;
  int firstRow_ = 0, endRow_ = 0;  // macroblock rows kept
  std::vector<std::uint8_t> y_, u_, v_;
  std::vector<std::uint8_t> flags_;
};

}  // namespace quillory::lnx
