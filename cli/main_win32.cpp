// velmora-cli's entry on Windows: the arguments as UTF-8 from the wide
// command line, Ctrl-C caught so that the image being patched is finished,
// and a console's text written as such (a console's code page would garble
// UTF-8), anything redirected as UTF-8.
#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "cli/cli.h"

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

void catchCtrlC() {
  ::SetConsoleCtrlHandler(&onControl, TRUE);
}

}  // namespace

// Windows has no death by a signal that a shell would see (MinGW's raise()
// ends with 3): after Ctrl-C the status is 130.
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
  return cli::runArguments(args, out, err, terminal, &catchCtrlC);
}
