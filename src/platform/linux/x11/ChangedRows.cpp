/*
 * Finds the band of rows where two pictures differ, scanning down from the first row and up from
 * the last.
 */
#include "platform/linux/x11/ChangedRows.hpp"

#include <cstddef>
#include <cstring>

namespace quillory::lnx {

RowBand differingRows(const std::uint8_t* a, const std::uint8_t* b, int stride, int rowBytes, int from,
                      int to) {
  auto same = [&](int row) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(row) * stride;
    return std::memcmp(a + at, b + at, static_cast<std::size_t>(rowBytes)) == 0;
  };
  int top = from;
  while (top < to && same(top)) ++top;
  // When every row matches, the band is empty at `from`. If only rows 3 and 6 of rows 0 to 10
  // differ, the result is {3, 7}.
  if (top >= to) return {from, from};
  int bottom = to;
  while (bottom - 1 > top && same(bottom - 1)) --bottom;
  return {top, bottom};
}

}  // namespace quillory::lnx
