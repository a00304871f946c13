// Windows only: the tool's 8-bit texts as the wide-character calls take
// them, and back. The tool's own texts and every path are UTF-8; a label
// from a configuration file that is not valid UTF-8 is taken as displayText()
// takes it everywhere, in the system's ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/display_text.h"
#include "base/unicode.h"

inline std::wstring wideText(std::string_view bytes) {
  const std::u16string wide = utf16FromUtf8(displayText(bytes));
  return std::wstring(wide.begin(), wide.end());
}

// The text a window shows (its caption, an edit field's contents).
inline std::wstring windowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A lone surrogate (a file name may hold one) is kept as WTF-8.
inline std::string utf8Text(std::wstring_view wide) {
  return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}
