// The configuration: the two files in a folder (for the window, the current
// folder) that hold all firmware knowledge. Their names are written here
// and nowhere else.
#pragma once

#include <filesystem>

inline constexpr const char* kFirmwareTypesFile = "fwtypes.cfg";
inline constexpr const char* kPoolSizesFile = "ppsize.cfg";

// Whether `folder` holds both configuration files, each a file (or a link
// to one).
bool holdsConfiguration(const std::filesystem::path& folder);
