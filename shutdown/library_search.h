// Where the cluster library and the storage library are loaded from: only
// folders an administrator controls come first, each by its full path, so
// that a copy planted in the current directory or a folder on PATH never
// runs inside the service.
#pragma once

#include "platform/library.h"
#include "platform/system.h"
#include "platform/types.h"

namespace talv {

// What follows the known folders when neither holds the library.
enum class AfterKnownFolders {
  kStop,            // nothing: the library is not there
  kStandardSearch,  // the bare name, with the current directory taken out of the search
};

// Loads `fileName` into `lib` from the executable's folder, then the system
// folder, each by full path (its own dependencies found beside it); then,
// when asked, by the standard search. 0, or the last attempt's error.
[[nodiscard]] WinError LoadFromKnownFolders(UniqueLibrary& lib, Libraries& libs, System& system,
                                            const char16_t* fileName, AfterKnownFolders after);

}  // namespace talv
