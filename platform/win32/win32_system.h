// The system port over the real process and kernel functions.
#pragma once

#include "platform/system.h"

namespace talv::win32 {

// Each override forwards to the same-named Win32 call. The exceptions are TickCountMs, which goes
// through a run-time bound import, and GetErrorMode, which is read by setting the mode and
// restoring it.
class Win32System final : public System {
 public:
  void Sleep(std::uint32_t ms) override;
  std::uint64_t TickCountMs() override;
  std::uint64_t SystemTimeUtc() override;
  WinError GetLastError() override;
  void SetLastError(WinError error) override;
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::uint32_t GetErrorMode() override;
  const char16_t* CommandLine() override;
  std::uint32_t ModuleFileName(ModuleHandle module, char16_t* buffer,
                               std::uint32_t capacity) override;
  int AtExit(void (*routine)()) override;
  // Never returns on Windows, so any code after a call to it does not run.
  void ExitProcess(std::uint32_t code) override;
  void TerminateProcess(std::uint32_t code) override;
  // The returned handle must be released with CloseHandle. It can also be waited on with WaitFor.
  Handle CreateThread(void (*routine)(void* context), void* context) override;
  Handle CreateEvent() override;
  void SetEvent(Handle event) override;
  std::uint32_t WaitFor(Handle handle, std::uint32_t ms) override;
  void CloseHandle(Handle handle) override;
  std::uint32_t ShortPathName(const char16_t* longPath, char16_t* buffer,
                              std::uint32_t capacity) override;
  int AnsiToWide(const char* text, int length, char16_t* buffer, int capacity) override;
  int LoadString(ModuleHandle module, std::uint32_t id, char16_t* buffer, int capacity) override;
};

}  // namespace talv::win32
