// Paths travel through the tool as the text the user sees (the field of the
// image path, the dialog's file name, error messages). On Windows that text
// is UTF-8, whatever the system's ANSI code page, so no path is cut down to
// what that code page can spell; on POSIX systems it is the path's own bytes.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path pathFromText(const std::string& text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

inline std::string textFromPath(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}
