/*
 * Decodes label bytes to UTF-8, compares text without regard to case, and converts positions
 * between code points and UTF-16 units. displayText tries UTF-8 first and falls back to the legacy
 * decoder only when validation fails. The functions share nothing but a constant table.
 */
#include "base/display_text.h"

#include "base/unicode.h"

namespace {

// Windows-1251, bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

}  // namespace

std::string displayText(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  return fromLegacyCodePage(bytes);
}

std::string fromWindows1251(std::string_view bytes) {
  std::u32string text;
  for (char ch : bytes) {
    // Plain char may be signed, and a negative value would pass the test for ASCII below. With the
    // cast, 0xCF gives 0x0410 + 0x0F = U+041F, and 0x80 takes the table's first entry, U+0402.
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      text += b;
    else if (b < 0xC0)
      text += kCp1251High[b - 0x80];
    else
      text += static_cast<char32_t>(0x0410 + (b - 0xC0));
  }
  return toUtf8(text);
}

char32_t foldCase(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  // U+00D7 is the multiplication sign and has no lower case; the range ends before U+00DF, which
  // is already a small letter.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1
  if (c >= 0x0410 && c <= 0x042F) return c + 32;           // А..Я
  // These capitals lie 80 below their small letters, not 32: U+0401 becomes U+0451.
  if (c >= 0x0400 && c <= 0x040F) return c + 80;           // Ѐ..Џ, Ё among them
  if (c == 0x0490) return 0x0491;                          // Ґ
  return c;
}

bool startsWithIgnoringCase(std::u32string_view text, std::u32string_view prefix) {
  // Keeps text[i] in range below. An empty prefix matches any text.
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (foldCase(text[i]) != foldCase(prefix[i])) return false;
  return true;
}

// Counts 2 for a code point above U+FFFF, so one letter and one emoji make 3 units. A `points`
// past the end gives the units of the whole text.
std::size_t utf16Units(std::u32string_view text, std::size_t points) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < points && i < text.size(); ++i) units += text[i] > 0xFFFF ? 2 : 1;
  return units;
}

std::size_t codePoints(std::u16string_view text, std::size_t units) {
  std::size_t points = 0;
  // A position between the halves of a pair counts the pair already: for a letter and an emoji,
  // both 2 and 3 units give 2 code points.
  for (std::size_t i = 0; i < units && i < text.size(); ++i) {
    // The second half of a surrogate pair belongs to the code point before.
    if (text[i] < 0xDC00 || text[i] > 0xDFFF) ++points;
  }
  return points;
}

std::string withFullStop(const std::string& message) {
  // The cast matters for Cyrillic: "Готово" ends in byte 0xBE, which as a signed char would be
  // negative and get no full stop.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}
