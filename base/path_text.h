// Paths travel through the tool as the text the user sees (the field of the
// image path, the dialog's file name, error messages). On Windows that text
// is UTF-8, whatever the system's ANSI code page, so no path is cut down to
// what that code page can spell, and a name with a lone surrogate is kept
// as WTF-8 (base/wide_text.h); on POSIX systems it is the path's own bytes.
#pragma once

#include <filesystem>
#include <string>

#include "base/unicode.h"

inline std::filesystem::path pathFromText(const std::string& text) {
#ifdef _WIN32
  const std::u16string wide = utf16FromUtf8(text);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(text);
#endif
}

inline std::string textFromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
#else
  return path.string();
#endif
}
