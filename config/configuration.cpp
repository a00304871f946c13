/*
 * Loads the two configuration files, or their texts, into one result by the same path. loadBoth
 * fixes the order and the stop at the first failure, while its callers supply only the way one
 * table is read.
 */
#include "config/configuration.h"

#include <system_error>

namespace {

// Loads both tables by `load`, which loads one file's; the pool sizes only
// once the firmware types have loaded whole.
template <class LoadOne>
ConfigurationLoad loadBoth(const LoadOne& load) {
  // The callbacks append straight into this result, so entries read before a failure stay in it;
  // if the first file fails, the sizes remain empty.
  ConfigurationLoad result;
  Configuration& c = result.loaded;
  result.failure = load(
      kFirmwareTypesFile, [&c](const std::string& l) { c.typeLabels.push_back(l); }, c.types);
  if (!result.failure)
    result.failure = load(
        kPoolSizesFile, [&c](const std::string& l) { c.sizeLabels.push_back(l); }, c.sizes);
  return result;
}

}  // namespace

// With the error_code overloads a folder that cannot be examined counts as not holding the files,
// and nothing is thrown.
bool holdsConfiguration(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / kFirmwareTypesFile, ec) &&
         std::filesystem::is_regular_file(folder / kPoolSizesFile, ec);
}

ConfigurationLoad loadConfiguration(const std::filesystem::path& folder) {
  if (!holdsConfiguration(folder)) {
    ConfigurationLoad missing;
    missing.failure = ConfigFailure{ConfigError::Missing, {}, 0, {}, 0, {}};
    return missing;
  }
  return loadBoth([&folder](const char* name, const LabelSink& addLabel, LabelValueTable& table) {
    return loadTable(folder / name, addLabel, table);
  });
}

ConfigurationLoad configurationFromTexts(std::string_view firmwareTypes,
                                         std::string_view poolSizes) {
  // Compared as string_view, thus by characters and not by pointer.
  return loadBoth([&](const char* name, const LabelSink& addLabel, LabelValueTable& table) {
    return parseTable(std::string_view(name) == kFirmwareTypesFile ? firmwareTypes : poolSizes,
                      name, addLabel, table);
  });
}
