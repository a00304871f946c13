/*
 * Path text is the path's own bytes, passed through unchanged, with '/' the only separator.
 */
#include "base/path_text.h"

std::filesystem::path pathFromText(const std::string& text) {
  return std::filesystem::path(text);
}

std::string textFromPath(const std::filesystem::path& path) {
  return path.string();
}

bool isPathSeparator(char c) {
  return c == '/';
}

bool isDriveRoot(const std::string&, std::size_t) {
  return false;
}
