// How the tool's 8-bit texts reach the screen. Labels come from the
// configuration files byte for byte: valid UTF-8 is shown as such, anything
// else as Windows-1251, the code page the tool's own texts were made for.
#pragma once

#include <string>
#include <string_view>

// The text as UTF-8 for display.
std::string displayText(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);
std::u32string toUtf32(std::string_view utf8);
std::string toUtf8(std::u32string_view text);

// Lower case for Latin, Latin-1 and Cyrillic letters; anything else as is.
char32_t foldCase(char32_t c);
bool startsWithIgnoringCase(std::u32string_view text, std::u32string_view prefix);
