// What the open-file dialog checks before it accepts a chosen file: one
// implementation per platform (file_check_posix.cpp).
#pragma once

#include <optional>
#include <string>

// Why the dialog refuses `path` (a full path), as its own Russian message;
// nothing when the file may be chosen: it exists, is a file, and both it and
// its folder can be written.
std::optional<std::string> openDialogRefusal(const std::string& path);
