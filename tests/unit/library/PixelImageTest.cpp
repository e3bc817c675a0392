#include <gtest/gtest.h>

#include "platform/PixelImage.hpp"

namespace quillory {
namespace {

// Thumbnails shrink windows 3 to 6 times: every source pixel must count, by its area.
TEST(PixelImage, ShrinkingAveragesEverySourcePixelByArea) {
  // Left half white, right half black, 640 wide: a 320-wide picture keeps the edge sharp.
  PixelImage halves = PixelImage::filled(640, 4, 0xFF000000u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) halves.pixels[(static_cast<std::size_t>(y) * 640 + x) * 4 + c] = 255;
  auto half = scaledImage(halves, 320, 2);
  EXPECT_EQ(half.at(159, 1), 0xFFFFFFFFu);
  EXPECT_EQ(half.at(160, 1), 0xFF000000u);

  // One white column in nine black ones (a thin line) becomes a tenth of white, not nothing.
  PixelImage line = PixelImage::filled(10, 1, 0xFF000000u);
  for (int c = 0; c < 3; ++c) line.pixels[4 * 4 + c] = 250;
  EXPECT_EQ(scaledImage(line, 1, 1).at(0, 0), 0xFF191919u);

  // A shrink by a non-integer factor (3 to 2) shares the middle pixel between both.
  PixelImage three = PixelImage::filled(3, 1, 0xFF000000u);
  for (int c = 0; c < 3; ++c) three.pixels[c] = 90;  // the left pixel grey
  auto two = scaledImage(three, 2, 1);
  EXPECT_EQ(two.at(0, 0), 0xFF3C3C3Cu);  // (90 * 1 + 0 * 0.5) / 1.5
  EXPECT_EQ(two.at(1, 0), 0xFF000000u);
}

TEST(PixelImage, GrowingRepeatsAndBadInputGivesNothing) {
  auto icon = scaledImage(PixelImage::filled(16, 16, 0x80402010u), 32, 32);
  ASSERT_EQ(icon.width, 32);
  EXPECT_EQ(icon.at(31, 31), 0x80402010u);
  EXPECT_TRUE(scaledImage(PixelImage{}, 32, 32).empty());
  EXPECT_TRUE(scaledImage(PixelImage::filled(4, 4, 0), 0, 10).empty());
  PixelImage short_{4, 4, std::vector<std::uint8_t>(10)};  // fewer bytes than it claims
  EXPECT_TRUE(scaledImage(short_, 2, 2).empty());
}

}  // namespace
}  // namespace quillory
