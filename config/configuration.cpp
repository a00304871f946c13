#include "config/configuration.h"

#include <system_error>

bool holdsConfiguration(const std::filesystem::path& folder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / kFirmwareTypesFile, ec) &&
         std::filesystem::is_regular_file(folder / kPoolSizesFile, ec);
}
