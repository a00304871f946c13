/*
 * Starts the program as a separate process and returns without waiting for it to end.
 */
#include <windows.h>

#include "files/process.h"
#include "files/win32_calls.h"

namespace files {

Status startProgram(const std::filesystem::path& program) {
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a mutable buffer.
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
    return failed();
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return Status::success();
}

}  // namespace files
