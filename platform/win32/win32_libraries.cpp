#include "platform/win32/windows_fence.h"

#include "platform/win32/win32_libraries.h"

namespace talv::win32 {

WinError Win32Libraries::Load(const char16_t* name, ModuleHandle* out) {
  HMODULE h = LoadLibraryW(W(name));
  if (h == nullptr) return LastError(err::kModNotFound);
  if (out) *out = FromHandle(h);
  return err::kSuccess;
}

WinError Win32Libraries::LoadFrom(const char16_t* path, ModuleHandle* out) {
  HMODULE h = LoadLibraryExW(W(path), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (h == nullptr) return LastError(err::kModNotFound);
  if (out) *out = FromHandle(h);
  return err::kSuccess;
}

std::uint32_t Win32Libraries::SystemFolder(char16_t* buffer, std::uint32_t capacity) {
  // Under WOW64 a 32-bit process is given system32 too, which the file
  // system redirects to its own bitness's folder.
  return GetSystemDirectoryW(W(buffer), capacity);
}

WinError Win32Libraries::ExcludeCurrentDirectory() {
  // Windows XP SP1 and Server 2003 on: bound here, as Windows 2000 lacks it.
  using SetDllDirectoryFn = BOOL(WINAPI*)(LPCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel ? reinterpret_cast<SetDllDirectoryFn>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")))
                    : nullptr;
  if (set == nullptr) return err::kProcNotFound;
  return set(L"") ? err::kSuccess : LastError(err::kInvalidParameter);
}

ProcAddress Win32Libraries::GetProc(ModuleHandle module, const char* name) {
  return reinterpret_cast<ProcAddress>(GetProcAddress(ToHandle<HMODULE>(module), name));
}

WinError Win32Libraries::Free(ModuleHandle module) {
  return FreeLibrary(ToHandle<HMODULE>(module)) ? err::kSuccess : LastError(err::kModNotFound);
}

}  // namespace talv::win32
