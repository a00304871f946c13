// velmora-cli: the window's work for the terminal and for scripts, on the
// same core. Lists the tables, tells which firmware type an image is, and
// patches images in a batch exactly as the window's Patch does.
//
// Standard library, the core and base/'s text only; the program's entry
// (cli/main_posix.cpp, cli/main_win32.cpp) hands it the arguments as UTF-8
// (paths as the system spells them), two streams and the terminal.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/exit_status.h"
#include "cli/terminal_text.h"

namespace cli {

// Runs a parsed command: data to `out`, messages to `err`. Where `err` is a
// terminal, a Patch that takes longer than half a second shows a progress
// line on it, redrawn in place and never wider than the terminal (never
// with --json). Returns the exit status.
int run(const Command& command, std::ostream& out, std::ostream& err,
        const Terminal& terminal = {});

// The whole program after its entry: parses `args`, says a usage error,
// has `catchCtrlC` called for the commands that finish what they started,
// runs the command and flushes both streams. Returns the exit status.
int runArguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const Terminal& terminal, const std::function<void()>& catchCtrlC);

}  // namespace cli
