// How the tool's 8-bit texts reach the screen. Labels come from the
// configuration files byte for byte: valid UTF-8 is shown as such, anything
// else in the legacy code page of the platform, by one decoder for every
// control (a list, a field, completion): on Windows the system's ANSI code
// page, in which its own controls show such text; elsewhere Windows-1251,
// the code page the tool's own texts were made for.
#pragma once

#include <string>
#include <string_view>

#include "base/unicode.h"

// The text as UTF-8 for display.
std::string displayText(std::string_view bytes);

// Text that is not valid UTF-8 as UTF-8, in the platform's legacy code page
// (legacy_text_posix.cpp, legacy_text_win32.cpp).
std::string fromLegacyCodePage(std::string_view bytes);
std::string fromWindows1251(std::string_view bytes);

// Positions in a text, counted in code points (as the window library does)
// and in UTF-16 units (as Qt and Windows do): the units before `points`
// code points of `text`, and the code points before `units` units of
// `text`, a surrogate pair counting as one.
std::size_t utf16Units(std::u32string_view text, std::size_t points);
std::size_t codePoints(std::u16string_view text, std::size_t units);

// Lower case for Latin, Latin-1 and Cyrillic letters; anything else as is.
char32_t foldCase(char32_t c);
bool startsWithIgnoringCase(std::u32string_view text, std::u32string_view prefix);

// A message as the exception box shows it: with a full stop added, unless
// its last byte is "." or below it in ASCII (a space, "!", ")", ",", …).
std::string withFullStop(const std::string& message);
