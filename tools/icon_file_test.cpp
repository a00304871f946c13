#include "tools/icon_file.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::uint32_t read32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

TEST(IcoFile, HoldsOneFourBitImageBottomUpWithItsPalette) {
  // Colour 1 in the top-left pixel, colour 2 in the bottom-right one.
  std::vector<std::string> rows(32, std::string(32, '0'));
  rows[0][0] = '1';
  rows[31][31] = '2';
  const char* pointers[32];
  for (int i = 0; i < 32; ++i) pointers[i] = rows[static_cast<std::size_t>(i)].c_str();
  const TIcon icon = {{0x000000, 0x123456, 0xABCDEF}, pointers, 32, 32};

  const std::string ico = icoFile(icon);
  ASSERT_EQ(ico.size(), 6u + 16 + 40 + 64 + 32 * 16 + 32 * 4);
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6));
  EXPECT_EQ(ico[6], 32);
  EXPECT_EQ(ico[8], 16);
  EXPECT_EQ(read32(ico, 14), ico.size() - 22);  // the image's size
  EXPECT_EQ(read32(ico, 18), 22u);              // and where it starts
  const std::size_t header = 22;
  EXPECT_EQ(read32(ico, header + 8), 64u);  // colour and mask rows together
  // Palette entries are blue, green, red, 0.
  EXPECT_EQ(read32(ico, header + 40 + 4), 0x123456u);
  EXPECT_EQ(read32(ico, header + 40 + 8), 0xABCDEFu);
  const std::size_t pixels = header + 40 + 64;
  EXPECT_EQ(static_cast<std::uint8_t>(ico[pixels + 15]), 0x02);  // bottom row first, last pixel
  EXPECT_EQ(static_cast<std::uint8_t>(ico[pixels + 31 * 16]), 0x10);  // top row, first pixel
  // An opaque mask.
  EXPECT_EQ(ico.substr(pixels + 32 * 16), std::string(32 * 4, '\0'));
}

std::uint32_t readBig32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

TEST(IcoFile, ListsEveryImageWith256AsZero) {
  std::vector<std::string> rows(32, std::string(32, '1'));
  const char* pointers[32];
  for (int i = 0; i < 32; ++i) pointers[i] = rows[static_cast<std::size_t>(i)].c_str();
  const TIcon icon = {{0x000000, 0x123456}, pointers, 32, 32};
  const std::string ico = icoFile({{&icon, 1}, {&icon, 8}});
  EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\2\0", 6));
  EXPECT_EQ(ico[6], 32);
  EXPECT_EQ(ico[6 + 16], 0);  // 256 pixels
  const std::uint32_t second = read32(ico, 6 + 16 + 12);
  EXPECT_EQ(read32(ico, 6 + 12), 6u + 2 * 16);  // the first image follows the entries
  EXPECT_EQ(second, read32(ico, 6 + 12) + read32(ico, 6 + 8));
  EXPECT_EQ(read32(ico, second + 4), 256u);  // its bitmap's width
  EXPECT_EQ(ico.size(), second + read32(ico, 6 + 16 + 8));
}

TEST(PngFile, StoresEveryPixelScaledAndChecked) {
  // Colour 1 in the top-left pixel, scaled by 3: a 3 x 3 block.
  std::vector<std::string> rows(2, std::string(2, '0'));
  rows[0][0] = '1';
  const char* pointers[2] = {rows[0].c_str(), rows[1].c_str()};
  const TIcon icon = {{0x000000, 0x123456}, pointers, 2, 2};
  const std::string png = pngFile({&icon, 3});
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(readBig32(png, 16), 6u);  // width
  EXPECT_EQ(readBig32(png, 20), 6u);  // height
  const std::size_t idat = 8 + 12 + 13;
  EXPECT_EQ(png.substr(idat + 4, 4), "IDAT");
  // zlib header, one final stored block, then the rows: a filter byte and
  // six RGB pixels each.
  const std::string block = png.substr(idat + 8 + 2 + 5, 6 * 19);
  EXPECT_EQ(block.substr(0, 4), std::string("\0\x12\x34\x56", 4));
  EXPECT_EQ(block.substr(1 + 9, 3), std::string("\0\0\0", 3));       // fourth pixel
  EXPECT_EQ(block.substr(2 * 19 + 1, 3), "\x12\x34\x56");            // third row, first pixel
  EXPECT_EQ(block.substr(3 * 19 + 1, 3), std::string("\0\0\0", 3));  // fourth row
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

}  // namespace
