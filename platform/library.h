// The dynamic-library port: LoadLibraryW, LoadLibraryExW by full path,
// GetProcAddress, FreeLibrary, the system folder, and the current directory
// taken out of the standard search.
#pragma once

#include <cstdint>

#include "platform/owner.h"
#include "platform/types.h"

namespace talv {

using ModuleHandle = Handle;     // HMODULE; 0 is none
using ProcAddress = void (*)();  // an export, cast by the caller to its real type

class Libraries {
 public:
  virtual ~Libraries() = default;
  // LoadLibraryW(name): the standard search for a bare name; *out only on
  // success, error (126, ...) otherwise.
  [[nodiscard]] virtual WinError Load(const char16_t* name, ModuleHandle* out) = 0;
  // LoadLibraryExW(path, LOAD_WITH_ALTERED_SEARCH_PATH) for a full path: only
  // that file, its own dependencies looked for beside it first.
  [[nodiscard]] virtual WinError LoadFrom(const char16_t* path, ModuleHandle* out) = 0;
  // GetSystemDirectoryW: units copied without the terminator; the size
  // needed (with terminator) when it does not fit; 0 on failure.
  virtual std::uint32_t SystemFolder(char16_t* buffer, std::uint32_t capacity) = 0;
  // SetDllDirectoryW(L"") for the process: the current directory leaves the
  // standard search. 127 (ERROR_PROC_NOT_FOUND) where Windows lacks the
  // function (Windows 2000, XP before SP1), which then keeps it.
  [[nodiscard]] virtual WinError ExcludeCurrentDirectory() = 0;
  // GetProcAddress by 8-bit name; null when the module lacks it (127).
  virtual ProcAddress GetProc(ModuleHandle module, const char* name) = 0;
  // FreeLibrary.
  virtual WinError Free(ModuleHandle module) = 0;
};

// A loaded library, freed on every path out of a scope.
using UniqueLibrary = Owner<ClosedBy<&Libraries::Free>>;

// Loads `name` into `lib`; keeps the old library on failure.
[[nodiscard]] inline WinError Load(UniqueLibrary& lib, Libraries& libs, const char16_t* name) {
  return OpenInto(lib, libs, [&](ModuleHandle* out) { return libs.Load(name, out); });
}

// Loads the library at the full path `path` into `lib`; keeps the old one on failure.
[[nodiscard]] inline WinError LoadFrom(UniqueLibrary& lib, Libraries& libs, const char16_t* path) {
  return OpenInto(lib, libs, [&](ModuleHandle* out) { return libs.LoadFrom(path, out); });
}

}  // namespace talv
