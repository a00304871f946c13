/*
 * Converts text between UTF-8 and UTF-16 in both directions, letting lone surrogates through as
 * three-byte sequences. One direction takes code points from decode() and splits those above
 * U+FFFF into surrogate pairs; the other joins pairs and hands each code point to encode().
 * Neither direction reports an error: malformed UTF-8 turns into replacement characters. No state
 * is kept between calls.
 */
#include "base/wide_text.h"

#include <cstdint>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point that the sequence at `text[at]` encodes, and its length;
// a length of 0 for an invalid sequence. Surrogates are let through (WTF-8),
// overlong forms and code points above U+10FFFF are not.
std::uint32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t lead = byte(0);
  // Stays 0 on every failing return; the returned 0 alone would look like a valid U+0000, which
  // has length 1.
  length = 0;
  std::size_t size = 0;
  std::uint32_t point = 0, least = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, point = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads up to `size` bytes without a bounds check.
  if (at + size > text.size()) return 0;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  // E0 80 80 gives 0, below 0x800, and F4 90 80 80 gives 0x110000: both are refused here.
  if (point < least || point > 0x10FFFF) return 0;
  length = size;
  return point;
}

// Does not check its input: `point` must not exceed 0x10FFFF. A surrogate takes the three-byte
// branch, so 0xD800 becomes ED A0 80.
void encode(std::uint32_t point, std::string& out) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

}  // namespace

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  // Enough for any input, as no sequence yields more units than it has bytes.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    std::uint32_t point = decode(text, at, length);
    if (length == 0) {
      out += kReplacement;
      // Moves one byte only, so a valid character right after a bad lead byte is still found.
      ++at;
      continue;
    }
    // (Two halves of a pair spelt one by one give that pair again.)
    if (point < 0x10000) {
      out += static_cast<char16_t>(point);
    } else {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      point -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (point >> 10));
      out += static_cast<char16_t>(0xDC00 | (point & 0x3FF));
    }
    at += length;
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint32_t unit = text[i];
    if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      encode(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u), out);
      // The low half is already used; without this it would be written again as a lone surrogate.
      ++i;
    } else {
      encode(unit, out);  // a lone surrogate too: WTF-8
    }
  }
  return out;
}
