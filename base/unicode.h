// Unicode text as the tool keeps it (UTF-8), as the window library edits it
// (UTF-32 code points) and as Windows' wide calls and Qt take it (UTF-16):
// one decoder and one encoder for all of them.
//
// Windows lets a file name hold a lone surrogate, which no UTF-8 can spell:
// between UTF-8 and UTF-16 it travels as WTF-8 (its code point encoded in
// three bytes like any other character's), so that a name read from the
// system goes back to it as the same name. Everywhere else a surrogate is
// not UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

bool isValidUtf8(std::string_view bytes);
// The length of the UTF-8 sequence that starts at `at`, its code point in
// `code`; 0 where no valid sequence starts there.
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t at, char32_t& code);
// Each byte that starts no valid sequence becomes U+FFFD.
std::u32string toUtf32(std::string_view utf8);
// Code points that are surrogates are written as WTF-8.
std::string toUtf8(std::u32string_view text);
// A surrogate pair is one code point; a lone surrogate stays as it is.
std::u32string fromUtf16(std::u16string_view text);

// Each sequence that is neither UTF-8 nor WTF-8 becomes U+FFFD, one for
// each byte it is made of.
std::u16string utf16FromUtf8(std::string_view text);
// A surrogate without its partner is written as WTF-8.
std::string utf8FromUtf16(std::u16string_view text);
