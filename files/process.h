// Handing over to another program: the launchers start the tool itself.
#pragma once

#include <filesystem>

#include "files/status.h"

namespace files {

// Starts `program` with its own path as its whole command line. On POSIX
// the calling process becomes the program, so this returns only when it
// could not; on Windows the program starts beside the caller, which may
// then end. The failure says why the program did not start.
Status startProgram(const std::filesystem::path& program);

}  // namespace files
