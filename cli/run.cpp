// A command line run: the configuration loaded for the commands that need
// it, the command, and what could not be written said on the other stream.
#include <ostream>

#include "cli/cli.h"
#include "cli/cli_text.h"
#include "cli/terminal_text.h"

namespace cli {

std::atomic<bool> interrupted{false};

namespace {

int runCommand(const Command& c, std::ostream& out, std::ostream& err, const Terminal& terminal) {
  switch (c.kind) {
    case Command::Check:
      return check(c, out, err);
    case Command::Help:
      out << helpText();
      return kDone;
    case Command::Version:
      out << "velmora-cli " << VELMORA_VERSION << '\n';
      return kDone;
    default:
      break;
  }
  std::optional<Tables> tables = loadTables(c.configDir, err);
  if (!tables) return kUsage;
  switch (c.kind) {
    case Command::Types:
      return listTable(tables->types, true, c.json, out);
    case Command::Sizes:
      return listTable(tables->sizes, false, c.json, out);
    case Command::Show:
      return show(c, *tables, out, err);
    case Command::Patch:
      return patch(c, *tables, out, err, terminal);
    default:
      return kDone;
  }
}

}  // namespace

int run(const Command& c, std::ostream& out, std::ostream& err, const Terminal& terminal) {
  int status = runCommand(c, out, err, terminal);
  // What could not be written is said on whichever stream still works, as
  // coreutils do: a script must never take a lost output for success.
  out.flush();
  err.flush();
  if (!out) {
    err << "velmora-cli: " << text::cli::kOutputLost << '\n' << std::flush;
    status = worse(status, kOutputFailed);
  }
  if (!err) {
    out.clear();
    out << "velmora-cli: " << text::cli::kErrorsLost << '\n' << std::flush;
    status = worse(status, kOutputFailed);
  }
  return status;
}

int runArguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const Terminal& terminal, const std::function<void()>& catchCtrlC) {
  const auto parsed = parse(args);
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    err << forTerminal("velmora-cli: " + *error + ". " + text::cli::kMoreHelp) << '\n';
    return kUsage;
  }
  const Command& command = std::get<Command>(parsed);
  // Only a command that writes (patch) or reads whole images (check) has
  // something to finish after Ctrl-C; the others die of the first one, so
  // that a shell loop around them stops.
  if (command.kind == Command::Patch || command.kind == Command::Check) catchCtrlC();
  const int status = run(command, out, err, terminal);
  out.flush();
  err.flush();
  return status;
}

}  // namespace cli
