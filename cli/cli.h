// velmora-cli: the window's work for the terminal and for scripts, on the
// same core. Lists the tables, tells which firmware type an image is, and
// patches images in a batch exactly as the window's Patch does.
//
// Standard library, the core and the window library's text decoding only;
// the program's main (cli/main.cpp) hands it the arguments as UTF-8 (paths
// as the system spells them) and two streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

// The exit statuses, and which wins in a batch: 2, 130, 4, 5, 1, 3, 0.
enum ExitStatus : int {
  kDone = 0,
  kUnchanged = 1,     // an image was left as it was
  kUsage = 2,         // bad usage or configuration
  kPartlyDone = 3,    // an image was replaced, something after it was not done
  kOutputFailed = 4,  // what was to be written could not be (a full disk, a broken pipe)
  kNoSuchSize = 5,    // an image's stored code names no size, and it was left as it was
  kInterrupted = 130,
};
// The status of a batch in which `a` and `b` happened.
int worse(int a, int b);

// `text` as it may reach a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 as \xNN, everything else as it is.
std::string forTerminal(std::string_view text);

// An entry chosen on the command line: by its index from 0, or by its label
// as the window shows it.
struct Choice {
  std::optional<std::size_t> index;
  std::optional<std::string> label;
};

struct Command {
  enum Kind { Help, Version, Types, Sizes, Show, Patch, Check } kind = Help;
  std::vector<std::string> images;
  Choice type, size;
  bool crc = false;
  bool dryRun = false;
  // Patch also an image whose stored code names no size of ppsize.cfg.
  bool anyCode = false;
  bool json = false;
  std::string configDir;  // empty: the current folder
};

// Parses the arguments after the program's name; a usage error is its
// one-line message.
std::variant<Command, std::string> parse(const std::vector<std::string>& args);

// The help text, with the exit statuses.
std::string helpText();

// Set (from a signal handler) when the user presses Ctrl-C: the image being
// patched is finished, old or new, and no other is started.
extern std::atomic<bool> interrupted;

// Whether standard error is a terminal, and how wide it is now (0 where
// that is not known).
struct Terminal {
  bool isTerminal = false;
  std::function<std::size_t()> columns;
};

// Runs a parsed command: data to `out`, messages to `err`. Where `err` is a
// terminal, a Patch that takes longer than half a second shows a progress
// line on it, redrawn in place and never wider than the terminal (never
// with --json). Returns the exit status.
int run(const Command& command, std::ostream& out, std::ostream& err,
        const Terminal& terminal = {});

// Columns a UTF-8 text takes on a terminal: one a character.
std::size_t columnsOf(std::string_view text);
// `text` in at most `columns` columns, cut in the middle with "…".
std::string shortened(std::string_view text, std::size_t columns);

}  // namespace cli
