/*
 * Implements the system port on the kernel's own functions: mostly direct forwards, with a few
 * adjustments. ModuleFileName terminates a cut name and sets 122 as the last error. GetErrorMode
 * is read by setting the mode and putting it back. CreateThread carries routine and context to the
 * new thread in a heap block. LoadString takes module 0 as the executable.
 */
#include "platform/win32/windows_fence.h"

#include "platform/win32/win32_system.h"

#include "platform/win32/win32_runtime_imports.h"

#include <cstdlib>
#include <new>

namespace talv::win32 {

void Win32System::Sleep(std::uint32_t ms) { ::Sleep(ms); }

// GetTickCount64 is Vista and later: the import pointer is bound at its
// first call, to kernel32's function or to GetTickCount widened.
std::uint64_t Win32System::TickCountMs() { return g_importGetTickCount64(); }

std::uint64_t Win32System::SystemTimeUtc() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME splits the count into two DWORD halves. For example, high 1 and low 5 give
  // 4294967301.
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

WinError Win32System::GetLastError() { return static_cast<WinError>(::GetLastError()); }

void Win32System::SetLastError(WinError error) { ::SetLastError(error); }

std::uint32_t Win32System::SetErrorMode(std::uint32_t mode) { return ::SetErrorMode(mode); }

std::uint32_t Win32System::GetErrorMode() {
  // GetErrorMode is newer than the platform version we build for; setting
  // the mode and putting it back reads it just as well.
  UINT mode = ::SetErrorMode(0);
  ::SetErrorMode(mode);
  return mode;
}

const char16_t* Win32System::CommandLine() { return U(GetCommandLineW()); }

std::uint32_t Win32System::ModuleFileName(ModuleHandle module, char16_t* buffer,
                                          std::uint32_t capacity) {
  DWORD n = GetModuleFileNameW(ToHandle<HMODULE>(module), W(buffer), capacity);
  // A return equal to `capacity` means the name was cut. For example, with capacity 260 and a
  // longer path, 260 is returned and buffer[259] becomes the terminator.
  if (n != 0 && n == capacity) {
    // Older platforms (Wine among them) leave a cut name unterminated.
    buffer[capacity - 1] = 0;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  }
  return n;
}

int Win32System::AtExit(void (*routine)()) { return std::atexit(routine); }

void Win32System::ExitProcess(std::uint32_t code) { ::ExitProcess(code); }

void Win32System::TerminateProcess(std::uint32_t code) {
  ::TerminateProcess(GetCurrentProcess(), code);
}

namespace {
// Heap-allocated so that routine and context outlive the creating call's stack frame, however late
// the new thread starts.
struct ThreadStart {
  void (*routine)(void*);
  void* context;
};
DWORD WINAPI ThreadEntry(LPVOID parameter) {
  // Copied and freed before the routine runs, so the block is released even when the routine never
  // returns.
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  start.routine(start.context);
  return 0;
}
}  // namespace

Handle Win32System::CreateThread(void (*routine)(void* context), void* context) {
  auto* start = new (std::nothrow) ThreadStart{routine, context};
  if (start == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  HANDLE thread = ::CreateThread(nullptr, 0, &ThreadEntry, start, 0, nullptr);
  if (thread == nullptr) {
    // Saved because the delete below may change the thread's last error before the caller reads
    // it.
    const DWORD e = ::GetLastError();
    delete start;
    ::SetLastError(e);
    return 0;
  }
  return FromHandle(thread);
}

// The TRUE and FALSE arguments make the event manual-reset and initially unsignalled. A null
// handle becomes the port's 0.
Handle Win32System::CreateEvent() { return FromHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

void Win32System::SetEvent(Handle event) { ::SetEvent(ToHandle<HANDLE>(event)); }

std::uint32_t Win32System::WaitFor(Handle handle, std::uint32_t ms) {
  // WAIT_OBJECT_0 and WAIT_TIMEOUT equal kWaitSignalled (0) and kWaitTimeout (258), so the result
  // needs no translation.
  return ::WaitForSingleObject(ToHandle<HANDLE>(handle), ms);
}

void Win32System::CloseHandle(Handle handle) { ::CloseHandle(ToHandle<HANDLE>(handle)); }

std::uint32_t Win32System::ShortPathName(const char16_t* longPath, char16_t* buffer,
                                         std::uint32_t capacity) {
  return GetShortPathNameW(W(longPath), W(buffer), capacity);
}

int Win32System::AnsiToWide(const char* text, int length, char16_t* buffer, int capacity) {
  return MultiByteToWideChar(CP_ACP, 0, text, length, W(buffer), capacity);
}

int Win32System::LoadString(ModuleHandle module, std::uint32_t id, char16_t* buffer,
                            int capacity) {
  // Capacity 0 would make LoadStringW write a pointer into the buffer.
  if (buffer == nullptr || capacity <= 0) return 0;
  // Module 0 stands for the executable, whose instance handle GetModuleHandleW(nullptr) returns.
  HINSTANCE instance = module != 0 ? ToHandle<HINSTANCE>(module) : GetModuleHandleW(nullptr);
  return LoadStringW(instance, id, W(buffer), capacity);
}

}  // namespace talv::win32
