// velmora-script: the real tool on the headless backend, driven by user
// actions read one per line, reporting what the user would see as one JSON
// object per line.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include "image/copy_engine.h"

// How velmora-script's Patches copy: for the fault matrices, never a
// setting of the tool.
struct ScriptCopying {
  std::optional<CopyWay> firstWay;  // unset: the usual
  std::size_t kernelChunk = 0;      // 0: the usual
};

// Runs the tool in the current folder, every Patch copying as `copying`
// says. Returns the process exit code: the tool's own (0), or 2 after an
// unknown action.
int runScript(std::istream& in, std::ostream& out, const std::string& executablePath,
              const ScriptCopying& copying = {});
