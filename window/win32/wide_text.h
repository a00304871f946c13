// Windows only: the tool's 8-bit texts as the wide-character calls take
// them, and back. The tool's own texts and every path are UTF-8; a label
// from a configuration file that is not valid UTF-8 is taken as displayText()
// takes it everywhere, in the system's ANSI code page.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "window/display_text.h"

inline std::wstring wideText(std::string_view bytes) {
  if (bytes.empty()) return {};
  const std::string utf8 = displayText(bytes);
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

// The text a window shows (its caption, an edit field's contents).
inline std::wstring windowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

inline std::string utf8Text(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}
