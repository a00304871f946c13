#include "tools/icon_file.h"

#include <algorithm>
#include <cstdint>

#include "base/crc32.h"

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

// One BITMAPINFOHEADER image: its palette, the colour bitmap from the bottom
// row up, and an opaque mask.
std::string bitmap(const IconImage& image) {
  const TIcon& icon = *image.icon;
  const std::uint32_t size = static_cast<std::uint32_t>(image.size());
  // Rows of a bitmap are padded to 4 bytes: 4 bits a pixel for the colours,
  // 1 bit a pixel for the transparency mask.
  const std::uint32_t colourRow = (size * 4 + 31) / 32 * 4;
  const std::uint32_t maskRow = (size + 31) / 32 * 4;
  std::string out;
  // The height counts the colour and the mask bitmaps.
  put32(out, 40);
  put32(out, size);
  put32(out, 2 * size);
  put16(out, 1);
  put16(out, 4);
  put32(out, 0);  // BI_RGB
  put32(out, (colourRow + maskRow) * size);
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
  for (int y = static_cast<int>(size) - 1; y >= 0; --y) {
    std::string row(colourRow, '\0');
    for (std::uint32_t x = 0; x < size; ++x) {
      const int index =
          paletteIndex(icon.Rows[y / image.scale][x / static_cast<std::uint32_t>(image.scale)]);
      row[x / 2] |= static_cast<char>(x % 2 ? index : index << 4);
    }
    out += row;
  }
  out.append(maskRow * size, '\0');
  return out;
}

// PNG's CRC is the image checksum's, started from all ones and inverted at
// the end.
std::uint32_t crc32(const std::string& bytes) {
  return ~updateChecksum(0xFFFFFFFF, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         bytes.size());
}

void putBig32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void pngChunk(std::string& out, const char* type, const std::string& data) {
  putBig32(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = type + data;
  out += typed;
  putBig32(out, crc32(typed));
}

}  // namespace

std::string icoFile(const std::vector<IconImage>& images) {
  std::string out;
  // ICONDIR, then one ICONDIRENTRY an image, then the images.
  put16(out, 0);
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint16_t>(images.size()));
  std::vector<std::string> bitmaps;
  bitmaps.reserve(images.size());
  for (const IconImage& image : images) bitmaps.push_back(bitmap(image));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int size = images[i].size();
    out += static_cast<char>(size >= 256 ? 0 : size);  // 0 stands for 256
    out += static_cast<char>(size >= 256 ? 0 : size);
    out += static_cast<char>(16);  // colours
    out += static_cast<char>(0);
    put16(out, 1);  // planes
    put16(out, 4);  // bits a pixel
    put32(out, static_cast<std::uint32_t>(bitmaps[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(bitmaps[i].size());
  }
  for (const std::string& image : bitmaps) out += image;
  return out;
}

std::string icoFile(const TIcon& icon) {
  return icoFile({IconImage{&icon, 1}});
}

std::string pngFile(const IconImage& image) {
  const TIcon& icon = *image.icon;
  const std::uint32_t size = static_cast<std::uint32_t>(image.size());
  // The pixels: each row a filter byte (0, none) and RGB triples.
  std::string raw;
  for (std::uint32_t y = 0; y < size; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint32_t scale = static_cast<std::uint32_t>(image.scale);
      const std::uint32_t colour = icon.Palette[paletteIndex(icon.Rows[y / scale][x / scale])];
      raw += static_cast<char>((colour >> 16) & 0xFF);
      raw += static_cast<char>((colour >> 8) & 0xFF);
      raw += static_cast<char>(colour & 0xFF);
    }
  }
  // A zlib stream of stored deflate blocks (at most 65535 bytes each), then
  // the Adler-32 of the pixels.
  std::string zlib = "\x78\x01";
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + length >= raw.size();
    zlib += static_cast<char>(last ? 1 : 0);
    put16(zlib, static_cast<std::uint16_t>(length));
    put16(zlib, static_cast<std::uint16_t>(~length & 0xFFFF));
    zlib += raw.substr(at, length);
    if (last) break;
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBig32(zlib, (b << 16) | a);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  putBig32(header, size);
  putBig32(header, size);
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  pngChunk(out, "IHDR", header);
  pngChunk(out, "IDAT", zlib);
  pngChunk(out, "IEND", "");
  return out;
}
