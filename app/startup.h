// The tool's start: refuses to run without both configuration files in the
// current folder, then creates the main window and runs it until it closes.
#pragma once

#include <string>

#include "window/backend.h"

// Runs the whole tool on `backend`; `executablePath` names the tool for the
// default title. Returns the exit code, which is always 0.
int runVelmora(Backend& backend, const std::string& executablePath);
