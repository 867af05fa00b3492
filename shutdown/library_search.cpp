#include "shutdown/library_search.h"

#include <cstdint>

namespace talv {

namespace {

// Room for a folder and a file name: longer paths are not loaded by full
// path on the Windows this program runs on.
constexpr std::uint32_t kPathUnits = 260;

// `folder` (its first `length` units) and `file` joined by one backslash
// into `path`; false when that does not fit.
bool Joined(const char16_t* folder, std::uint32_t length, const char16_t* file, char16_t* path) {
  std::uint32_t n = 0;
  for (; n < length; ++n) path[n] = folder[n];
  if (n > 0 && path[n - 1] != u'\\') path[n++] = u'\\';
  for (const char16_t* f = file; *f != 0; ++f) {
    if (n + 1 >= kPathUnits) return false;
    path[n++] = *f;
  }
  path[n] = 0;
  return true;
}

}  // namespace

WinError LoadFromKnownFolders(UniqueLibrary& lib, Libraries& libs, System& system,
                              const char16_t* fileName, AfterKnownFolders after) {
  WinError result = err::kModNotFound;
  char16_t folder[kPathUnits] = {};
  char16_t path[kPathUnits] = {};
  // The executable's own folder; a cut name (ERROR_INSUFFICIENT_BUFFER) is
  // no folder at all.
  std::uint32_t n = system.ModuleFileName(0, folder, kPathUnits);
  if (n > 0 && n < kPathUnits - 1) {
    while (n > 0 && folder[n - 1] != u'\\') --n;
    if (n > 0 && Joined(folder, n, fileName, path)) {
      result = LoadFrom(lib, libs, path);
      if (result == err::kSuccess) return result;
    }
  }
  // The system folder (the process's own bitness's under WOW64).
  n = libs.SystemFolder(folder, kPathUnits);
  if (n > 0 && n < kPathUnits && Joined(folder, n, fileName, path)) {
    result = LoadFrom(lib, libs, path);
    if (result == err::kSuccess) return result;
  }
  if (after == AfterKnownFolders::kStop) return result;
  // Where Windows lacks the means (Windows 2000) the current directory stays
  // in the search; the result says only that.
  (void)libs.ExcludeCurrentDirectory();
  return Load(lib, libs, fileName);
}

}  // namespace talv
