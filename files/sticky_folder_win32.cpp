// Windows folders have no sticky bit: no folder keeps a user from replacing
// a file they may write.
#include "files/file.h"

namespace files {

std::optional<std::filesystem::path> stickyFolderKeeping(const std::filesystem::path&) {
  return std::nullopt;
}

}  // namespace files
