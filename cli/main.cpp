// velmora-cli's entry: the arguments as UTF-8 (on Windows from the wide
// command line), Ctrl-C caught so that the image being patched is finished,
// and on Windows a console's text written as such (a console's code page
// would garble UTF-8), anything redirected as UTF-8.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cli_text.h"

#ifdef _WIN32
#include <windows.h>

#include <streambuf>
#include <string_view>

#include "base/unicode.h"

namespace {

// Writes each line to a console through WriteConsoleW, else as UTF-8 bytes.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(DWORD which) : handle_(::GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = ::GetConsoleMode(handle_, &mode) != 0;
  }
  ~ConsoleBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return c;
    line_ += static_cast<char>(c);
    if (c == '\n' && sync() != 0) return traits_type::eof();
    return c;
  }
  // -1 when the line could not be written whole: the stream then fails, and
  // velmora-cli says so.
  int sync() override {
    if (line_.empty()) return 0;
    DWORD done = 0;
    bool written = false;
    if (console_) {
      const std::u16string wide = utf16FromUtf8(line_);
      written = ::WriteConsoleW(handle_, reinterpret_cast<const wchar_t*>(wide.data()),
                                static_cast<DWORD>(wide.size()), &done, nullptr) &&
                done == wide.size();
    } else {
      written =
          ::WriteFile(handle_, line_.data(), static_cast<DWORD>(line_.size()), &done, nullptr) &&
          done == line_.size();
    }
    line_.clear();
    return written ? 0 : -1;
  }

 private:
  HANDLE handle_;
  bool console_ = false;
  std::string line_;
};

// The first Ctrl-C lets the image in hand finish; for a second one the
// system's own handler ends the tool at once.
BOOL WINAPI onControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (cli::interrupted) return FALSE;
  cli::interrupted = true;
  return TRUE;
}

// An argument as UTF-8, a lone surrogate kept (WTF-8), so that a file name
// still names its file.
std::string utf8(const wchar_t* wide) {
  const std::wstring_view text(wide);
  return utf8FromUtf16(std::u16string(text.begin(), text.end()));
}

// Only a command that writes (patch) or reads whole images (check) has
// something to finish after Ctrl-C; the others die of the first one.
void catchCtrlC() {
  ::SetConsoleCtrlHandler(&onControl, TRUE);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  ConsoleBuffer outBuffer(STD_OUTPUT_HANDLE), errBuffer(STD_ERROR_HANDLE);
  std::ostream out(&outBuffer), err(&errBuffer);
  DWORD mode = 0;
  cli::Terminal terminal;
  terminal.isTerminal = ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  terminal.columns = []() -> std::size_t {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  };
#else
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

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

// Only a command that writes (patch) or reads whole images (check) has
// something to finish after Ctrl-C; the others die of the first one, so
// that a shell loop around them stops.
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
  std::vector<std::string> args(argv + 1, argv + argc);
  std::ostream& out = std::cout;
  std::ostream& err = std::cerr;
  cli::Terminal terminal;
  terminal.isTerminal = ::isatty(2) == 1;
  // Asked at each redraw: a window made narrower is met on the next one.
  terminal.columns = []() -> std::size_t {
    struct winsize size {};
    return ::ioctl(2, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  };
#endif
  const auto parsed = cli::parse(args);
  if (const std::string* error = std::get_if<std::string>(&parsed)) {
    err << cli::forTerminal("velmora-cli: " + *error + ". " + text::cli::kMoreHelp) << '\n';
    return cli::kUsage;
  }
  const cli::Command& command = *std::get_if<cli::Command>(&parsed);
  if (command.kind == cli::Command::Patch || command.kind == cli::Command::Check) catchCtrlC();
  const int status = cli::run(command, out, err, terminal);
  out.flush();
  err.flush();
#ifndef _WIN32
  // A shell stops a loop around velmora-cli only when it dies of the
  // signal, so after Ctrl-C it does (the shell shows 130). Windows has no
  // such death (MinGW's raise() ends with 3): there the status is 130.
  if (status == cli::kInterrupted) {
    ::signal(SIGINT, SIG_DFL);
    ::raise(SIGINT);
  }
#endif
  return status;
}
