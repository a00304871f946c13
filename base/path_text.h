// Paths travel through the tool as the text the user sees (the field of the
// image path, the dialog's file name, error messages). On Windows that text
// is UTF-8, whatever the system's ANSI code page, so no path is cut down to
// what that code page can spell, and a name with a lone surrogate is kept
// as WTF-8 (base/unicode.h); on POSIX systems it is the path's own bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

std::filesystem::path pathFromText(const std::string& text);
std::string textFromPath(const std::filesystem::path& path);

// Whether `c` separates the parts of a path's text: '/', and on Windows
// '\' too.
bool isPathSeparator(char c);
// Whether `text`, up to its separator, is the root of a drive ("C:\"),
// which keeps its separator as a folder's name; never on POSIX.
bool isDriveRoot(const std::string& text, std::size_t separator);
