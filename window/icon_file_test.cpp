#include "window/icon_file.h"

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

}  // namespace
