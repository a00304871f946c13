// velmora-cli's entry on Linux: the arguments as they come (UTF-8 where the
// system's names are), Ctrl-C caught so that the image being patched is
// finished, and a shell loop around the tool stopped by it all the same.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

// The first Ctrl-C lets the image in hand finish; a second one ends the
// tool at once (the image is then old or new all the same, and a left
// temporary file is harmless).
extern "C" void onInterrupt(int) {
  if (cli::interrupted) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
  cli::interrupted = true;
}

void catchCtrlC() {
  struct sigaction action {};
  action.sa_handler = &onInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away (| head) is a failed write, not a death in
  // the middle of a batch: the image in hand is finished and reported.
  ::signal(SIGPIPE, SIG_IGN);
  cli::Terminal terminal;
  terminal.isTerminal = ::isatty(2) == 1;
  // Asked at each redraw: a window made narrower is met on the next one.
  terminal.columns = []() -> std::size_t {
    struct winsize size {};
    return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  };
  const int status = cli::runArguments(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                       std::cerr, terminal, &catchCtrlC);
  // A shell stops a loop around velmora-cli only when it dies of the
  // signal, so after Ctrl-C it does (the shell shows 130).
  if (status == cli::kInterrupted) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
  return status;
}
