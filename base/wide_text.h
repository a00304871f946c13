// UTF-8 and UTF-16, for the text that Windows' wide calls take and give.
// Windows lets a file name hold a lone surrogate, which no UTF-8 can spell:
// it travels as WTF-8 (its code point encoded in three bytes like any other
// character's), so that a name read from the system goes back to it as the
// same name.
#pragma once

#include <string>
#include <string_view>

// Each sequence that is neither UTF-8 nor WTF-8 becomes U+FFFD, one for
// each byte it is made of.
std::u16string utf16FromUtf8(std::string_view text);
// A surrogate without its partner is written as WTF-8.
std::string utf8FromUtf16(std::u16string_view text);
