/*
 * Converts text between UTF-8, Windows-1251, UTF-16 and UTF-32, and compares it without regard to
 * case. UTF-32 is the meeting point: one element is one code point, so folding and prefix tests
 * can go element by element. Both UTF-8 readers step through their input with decodeAt, which
 * moves the index only on success. The last two functions translate offsets between UTF-16 units
 * and code points. No state is kept between calls.
 */
#include "window/display_text.h"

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

// Decodes one UTF-8 sequence at `i`; -1 when it is not valid UTF-8.
long decodeAt(std::string_view s, std::size_t& i) {
  // Plain char may be signed, so the cast keeps bytes from 0x80 up from turning negative and
  // passing the ASCII test.
  unsigned char b = static_cast<unsigned char>(s[i]);
  int extra;
  char32_t c;
  if (b < 0x80) {
    ++i;
    return b;
  }
  // 0xC0 and 0xC1 could only start overlong forms, so two-byte leads begin at 0xC2; a stray
  // continuation byte falls through to -1.
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3;
    c = b & 0x07;
  } else
    return -1;
  // The last continuation byte sits at i + extra, so that index must lie inside the text before
  // the loop reads it.
  if (i + static_cast<std::size_t>(extra) >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((t & 0xC0) != 0x80) return -1;
    c = (c << 6) | (t & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  // For example E0 80 80 decodes to 0, below the 0x800 minimum for two continuation bytes, and is
  // refused.
  if (c < kMinimum[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return -1;
  i += static_cast<std::size_t>(extra) + 1;
  return static_cast<long>(c);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();)
    if (decodeAt(bytes, i) < 0) return false;
  return true;
}

// Never fails: a bad byte becomes U+FFFD and decoding resumes at the very next byte, so the
// truncated pair E2 82 gives two replacement characters.
std::u32string toUtf32(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    long c = decodeAt(utf8, i);
    if (c < 0) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += static_cast<char32_t>(c);
  }
  return out;
}

// U+0416 takes the two-byte branch: 0xC0 | 0x10 gives D0, then 0x80 | 0x16 gives 96.
std::string toUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string displayText(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  return fromLegacyCodePage(bytes);
}

std::string fromWindows1251(std::string_view bytes) {
  std::u32string text;
  for (char ch : bytes) {
    // Unsigned, so that the table index b - 0x80 stays within 0 to 63; byte 0xC6 skips the table
    // and becomes 0x0410 + 6 = U+0416.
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
  // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1
  if (c >= 0x0410 && c <= 0x042F) return c + 32;           // А..Я
  // This block lies 80 below its lower case: 0x0401 becomes 0x0451.
  if (c >= 0x0400 && c <= 0x040F) return c + 80;           // Ѐ..Џ, Ё among them
  if (c == 0x0490) return 0x0491;                          // Ґ
  return c;
}

bool startsWithIgnoringCase(std::u32string_view text, std::u32string_view prefix) {
  // Keeps text[i] in range below; an empty prefix matches every text.
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (foldCase(text[i]) != foldCase(prefix[i])) return false;
  return true;
}

std::u32string fromUtf16(std::u16string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; the extra step then skips the
      // low half. A surrogate without its partner is copied unchanged.
      out += static_cast<char32_t>(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                   (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out += static_cast<char32_t>(unit);
    }
  }
  return out;
}

// A count past the end stops at the text's length.
std::size_t utf16Units(std::u32string_view text, std::size_t points) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < points && i < text.size(); ++i) units += text[i] > 0xFFFF ? 2 : 1;
  return units;
}

// The opposite of utf16Units; an offset that falls inside a pair counts the whole pair as one
// point.
std::size_t codePoints(std::u16string_view text, std::size_t units) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < units && i < text.size(); ++i) {
    // The second half of a surrogate pair belongs to the code point before.
    if (text[i] < 0xDC00 || text[i] > 0xDFFF) ++points;
  }
  return points;
}
