#include "window/icon_file.h"

#include <cstdint>

namespace {

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

int paletteIndex(char digit) {
  return digit <= '9' ? digit - '0' : digit - 'A' + 10;
}

}  // namespace

std::string icoFile(const TIcon& icon) {
  // Rows of a bitmap are padded to 4 bytes: 4 bits a pixel for the colours,
  // 1 bit a pixel for the transparency mask.
  const std::uint32_t colourRow = (static_cast<std::uint32_t>(icon.Width) * 4 + 31) / 32 * 4;
  const std::uint32_t maskRow = (static_cast<std::uint32_t>(icon.Width) + 31) / 32 * 4;
  const std::uint32_t height = static_cast<std::uint32_t>(icon.Height);
  const std::uint32_t imageSize = 40 + 16 * 4 + (colourRow + maskRow) * height;

  std::string out;
  // ICONDIR and its one ICONDIRENTRY.
  put16(out, 0);
  put16(out, 1);  // an icon, not a cursor
  put16(out, 1);  // one image
  out += static_cast<char>(icon.Width);
  out += static_cast<char>(icon.Height);
  out += static_cast<char>(16);  // colours
  out += static_cast<char>(0);
  put16(out, 1);  // planes
  put16(out, 4);  // bits a pixel
  put32(out, imageSize);
  put32(out, 6 + 16);  // where the image starts

  // BITMAPINFOHEADER; the height counts the colour and the mask bitmaps.
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(icon.Width));
  put32(out, 2 * height);
  put16(out, 1);
  put16(out, 4);
  put32(out, 0);  // BI_RGB
  put32(out, (colourRow + maskRow) * height);
  put32(out, 0);
  put32(out, 0);
  put32(out, 16);
  put32(out, 0);
  for (std::uint32_t colour : icon.Palette) {
    out += static_cast<char>(colour & 0xFF);  // blue, green, red, unused
    out += static_cast<char>((colour >> 8) & 0xFF);
    out += static_cast<char>((colour >> 16) & 0xFF);
    out += static_cast<char>(0);
  }
  // Bitmaps run from the bottom row up.
  for (int y = icon.Height - 1; y >= 0; --y) {
    std::string row(colourRow, '\0');
    for (int x = 0; x < icon.Width; ++x) {
      const int index = paletteIndex(icon.Rows[y][x]);
      row[static_cast<std::size_t>(x / 2)] |= static_cast<char>(x % 2 ? index : index << 4);
    }
    out += row;
  }
  out.append(maskRow * height, '\0');
  return out;
}
