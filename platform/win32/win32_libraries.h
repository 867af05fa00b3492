// The dynamic-library port over the real loader.
#pragma once

#include "platform/library.h"

namespace talv::win32 {

// Backs the dynamic-library port with LoadLibraryW, LoadLibraryExW using the altered search path,
// GetSystemDirectoryW, a run-time bound SetDllDirectoryW, GetProcAddress and FreeLibrary.
class Win32Libraries final : public Libraries {
 public:
  WinError Load(const char16_t* name, ModuleHandle* out) override;
  WinError LoadFrom(const char16_t* path, ModuleHandle* out) override;
  std::uint32_t SystemFolder(char16_t* buffer, std::uint32_t capacity) override;
  WinError ExcludeCurrentDirectory() override;
  ProcAddress GetProc(ModuleHandle module, const char* name) override;
  WinError Free(ModuleHandle module) override;
};

}  // namespace talv::win32
