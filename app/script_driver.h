// velmora-script: the real tool on the headless backend, driven by user
// actions read one per line, reporting what the user would see as one JSON
// object per line.
#pragma once

#include <iosfwd>
#include <string>

// Runs the tool in the current folder. Returns the process exit code: the
// tool's own (0), or 2 after an unknown action.
int runScript(std::istream& in, std::ostream& out, const std::string& executablePath);
