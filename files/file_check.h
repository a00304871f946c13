// May this file be chosen as an image, that is read and later replaced? The
// open dialog's check, one implementation per platform
// (file_check_posix.cpp, file_check_win32.cpp).
#pragma once

#include <optional>
#include <string>

// Why the open dialog refuses a chosen file.
enum class OpenRefusal {
  FolderNotFound,
  PathTooLong,
  FileNotFound,
  IsAFolder,
  NotARegularFile,
  ReadOnlyFile,
  ReadOnlyFolder,
};

// Why `path` (a full path) may not be chosen; nothing when it may: it
// exists, is a regular file, and both it and its folder can be written.
std::optional<OpenRefusal> imageFileRefusal(const std::string& path);
