// The system port: sleeping, the clocks, the thread's last error, the
// process's error mode, command line, module file name, exit routines, the
// end of the process, and texts of the executable's string table.
#pragma once

#include <cstdint>

#include "platform/library.h"
#include "platform/types.h"

namespace talv {

class System {
 public:
  virtual ~System() = default;
  // Sleep(ms); 0 yields at once.
  virtual void Sleep(std::uint32_t ms) = 0;
  // Milliseconds since an arbitrary start; never goes back, also past the
  // 32-bit tick count's wrap every 49.7 days. For measuring how long.
  virtual std::uint64_t TickCountMs() = 0;
  // GetSystemTimeAsFileTime: now in UTC, as 100-ns intervals since 1601
  // (a FILETIME). For telling others when; it may jump when the clock is set.
  virtual std::uint64_t SystemTimeUtc() = 0;
  // GetLastError / SetLastError of the calling thread.
  virtual WinError GetLastError() = 0;
  virtual void SetLastError(WinError error) = 0;
  // SetErrorMode: sets the mode, returns the previous one.
  virtual std::uint32_t SetErrorMode(std::uint32_t mode) = 0;
  // GetErrorMode.
  virtual std::uint32_t GetErrorMode() = 0;
  // GetCommandLineW: the whole line, program path included.
  virtual const char16_t* CommandLine() = 0;
  // GetModuleFileNameW (module 0: the executable): units copied without the
  // terminator; a cut result is terminated and reports 122 as last error.
  virtual std::uint32_t ModuleFileName(ModuleHandle module, char16_t* buffer,
                                       std::uint32_t capacity) = 0;
  // Registers a routine to run at process exit (atexit); 0 on success.
  virtual int AtExit(void (*routine)()) = 0;
  // ExitProcess(code): ends the process, every thread of it, from any
  // thread. Windows never returns from it; the simulator records it and
  // returns, so a caller returns at once after it.
  virtual void ExitProcess(std::uint32_t code) = 0;
  // TerminateProcess(GetCurrentProcess(), code): ends the process at once,
  // without exit routines and without any library's detach code (which a
  // library stuck in a call could deadlock). The simulator records it as
  // ExitProcess does.
  virtual void TerminateProcess(std::uint32_t code) = 0;
  // CreateThread(no security, default stack, routine, context, running):
  // a new thread of the process runs routine(context). Its handle (for
  // WaitFor and CloseHandle), or 0 with the last error set.
  virtual Handle CreateThread(void (*routine)(void* context), void* context) = 0;
  // CreateEventW(no security, manual reset, not signalled, no name): 0
  // with the last error set on failure.
  virtual Handle CreateEvent() = 0;
  // SetEvent: signalled from now on.
  virtual void SetEvent(Handle event) = 0;
  // WaitForSingleObject(handle, ms) on an event or a thread: kWaitSignalled
  // when the event is signalled or the thread has ended, kWaitTimeout when
  // `ms` passed first (kInfinite: never). The simulator measures `ms` on the
  // virtual clock.
  virtual std::uint32_t WaitFor(Handle handle, std::uint32_t ms) = 0;
  // CloseHandle of an event or a thread.
  virtual void CloseHandle(Handle handle) = 0;
  static constexpr std::uint32_t kWaitSignalled = 0;
  static constexpr std::uint32_t kWaitTimeout = 258;
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
  // GetShortPathNameW: the short form's length without the terminator when
  // it fits `capacity`, the size needed (with terminator) when it does not,
  // 0 on failure (last error set).
  virtual std::uint32_t ShortPathName(const char16_t* longPath, char16_t* buffer,
                                      std::uint32_t capacity) = 0;
  // MultiByteToWideChar from the system ANSI code page: units written
  // (including the terminator when the input's length is -1), 0 on failure.
  virtual int AnsiToWide(const char* text, int length, char16_t* buffer, int capacity) = 0;
  // LoadStringW(module, id, buffer, capacity): units copied, cut to fit and
  // always terminated; 0 when the string does not exist.
  virtual int LoadString(ModuleHandle module, std::uint32_t id, char16_t* buffer,
                         int capacity) = 0;
};

}  // namespace talv
