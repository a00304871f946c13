/*
 * Replaces the running process through execv, so the line after that call is reached only on
 * failure.
 */
#include <unistd.h>

#include "files/posix_calls.h"
#include "files/process.h"

namespace files {

Status startProgram(const std::filesystem::path& program) {
  std::string name = program.string();
  char* const arguments[] = {name.data(), nullptr};
  ::execv(name.c_str(), arguments);
  return failed();
}

}  // namespace files
