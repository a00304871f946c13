/*
 * Converts path text between UTF-8 or WTF-8 and the wide form, and knows Windows' separators and
 * drive roots.
 */
#include "base/path_text.h"
#include "base/unicode.h"

std::filesystem::path pathFromText(const std::string& text) {
  const std::u16string wide = utf16FromUtf8(text);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string textFromPath(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

bool isPathSeparator(char c) {
  return c == '/' || c == '\\';
}

bool isDriveRoot(const std::string& text, std::size_t separator) {
  // In "C:\fw.nb0" the separator is at 2; "C:" alone has none there.
  return separator == 2 && text.size() > 2 && text[1] == ':';
}
