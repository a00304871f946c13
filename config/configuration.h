// The configuration: the two files in a folder (for the window, the current
// folder) that hold all firmware knowledge. The code finds them by the
// names below; the user's texts name them in their own words too (the
// core's in base/failure_text, velmora-cli's, the launcher's).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "config/label_value_table.h"

inline constexpr const char* kFirmwareTypesFile = "fwtypes.cfg";
inline constexpr const char* kPoolSizesFile = "ppsize.cfg";

// What the two files say, each entry at its line's place: the firmware
// types with the offset of each one's stored code, and the pool sizes with
// the code of each.
struct Configuration {
  std::vector<std::string> typeLabels;
  LabelValueTable types;
  std::vector<std::string> sizeLabels;
  LabelValueTable sizes;
};

struct ConfigurationLoad {
  // Everything loaded before a failure: the entries above a bad line stay.
  Configuration loaded;
  std::optional<ConfigFailure> failure;
};

// Whether `folder` holds both configuration files, each a file (or a link
// to one).
bool holdsConfiguration(const std::filesystem::path& folder);

// Loads fwtypes.cfg from `folder` and, once it has loaded whole,
// ppsize.cfg; Missing where the folder does not hold both.
ConfigurationLoad loadConfiguration(const std::filesystem::path& folder);
// The same from the two files' texts, for a front end that has no folder.
ConfigurationLoad configurationFromTexts(std::string_view firmwareTypes,
                                         std::string_view poolSizes);
