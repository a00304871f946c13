/*
 * Converts between UTF-8, UTF-16 and code points, which are the middle step of each conversion.
 * decodeAt does all the UTF-8 reading and moves the index only on success; isValidUtf8,
 * utf8SequenceAt and decodeAll each answer its -1 in their own way. toUtf8 does all the UTF-8
 * writing.
 */
#include "base/unicode.h"

namespace {

// Decodes one UTF-8 sequence at `i`; -1 when it is not valid UTF-8 (with
// `wtf8`, a surrogate's code point is let through).
long decodeAt(std::string_view s, std::size_t& i, bool wtf8 = false) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  int extra;
  char32_t c;
  if (b < 0x80) {
    ++i;
    return b;
  }
  // C0 and C1 could only start overlong forms, and 80 to BF only continue a sequence, so none of
  // them may lead.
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
  // The last continuation byte must lie inside the text, or the loop would read past its end.
  if (i + static_cast<std::size_t>(extra) >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned char t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((t & 0xC0) != 0x80) return -1;
    c = (c << 6) | (t & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  // For example, E0 80 AF decodes to 0x2F, below the 0x800 that three bytes are for.
  if (c < kMinimum[extra] || (!wtf8 && c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return -1;
  i += static_cast<std::size_t>(extra) + 1;
  return static_cast<long>(c);
}

std::u32string decodeAll(std::string_view utf8, bool wtf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    long c = decodeAt(utf8, i, wtf8);
    if (c < 0) {
      out += U'\uFFFD';
      // Skips one byte only, so a valid sequence right after a bad byte is still found.
      ++i;
      continue;
    }
    out += static_cast<char32_t>(c);
  }
  return out;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();)
    if (decodeAt(bytes, i) < 0) return false;
  return true;
}

// Decodes on a copy of the index, so the distance moved is the length; code is left untouched on
// failure.
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t at, char32_t& code) {
  std::size_t next = at;
  const long c = decodeAt(bytes, next);
  if (c < 0) return 0;
  code = static_cast<char32_t>(c);
  return next - at;
}

std::u32string toUtf32(std::string_view utf8) {
  return decodeAll(utf8, false);
}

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

std::u32string fromUtf16(std::u16string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DCF1 gives 0x10000 + (0x3D << 10) + 0xF1 = 0x1F4F1.
      out += static_cast<char32_t>(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                   (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out += static_cast<char32_t>(unit);
    }
  }
  return out;
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: no sequence yields more units than it has bytes, and four bytes
  // yield two.
  out.reserve(text.size());
  for (char32_t c : decodeAll(text, true)) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string utf8FromUtf16(std::u16string_view text) {
  return toUtf8(fromUtf16(text));
}
