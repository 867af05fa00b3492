/*
 * Keeps the simulated libraries in one map keyed by a case-folded name with ".dll" supplied, and
 * answers the Libraries port from it under one mutex. Load builds the standard search folder list
 * and tries each joined path before the bare-name entry; LoadFrom tries the full path, then the
 * bare file name. A load raises a library's reference count and returns its fixed handle, and
 * GetProc and Free accept only a handle with references left. Each port call asks the fault plan
 * first, and a failure becomes the system's last error after the lock is released.
 */
#include "platform/sim/sim_libraries.h"

#include "platform/sim/sim_system.h"
#include "platform/sim/text.h"

namespace talv::sim {

namespace {

// Makes the 8-bit text of the attempt record: each unit below 0x80 is kept and any other becomes
// '?'.
std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Adds a backslash only when the folder lacks one, so "C:\" and "x.dll" give "C:\x.dll"; an empty
// folder gives the bare file name.
std::u16string Joined(std::u16string folder, std::u16string_view file) {
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  folder += file;
  return folder;
}

}  // namespace

SimLibraries::SimLibraries(SimSystem* system) : system_(system) {}

SimLibraries::~SimLibraries() = default;

// Any backslash, slash or colon counts as a folder, so "C:x.dll" and "sub/x.dll" both take the
// path route.
bool SimLibraries::HasFolder(std::u16string_view name) {
  return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

// Only the last component is checked for a dot: "C:/Dir/Foo" becomes the folded "C:\Dir\Foo.dll",
// while "foo." keeps its dot and gains nothing.
std::u16string SimLibraries::Key(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key)
    if (c == u'/') c = u'\\';
  auto slash = key.find_last_of(u'\\');
  std::u16string_view file = slash == std::u16string::npos ? std::u16string_view(key)
                                                           : std::u16string_view(key).substr(slash + 1);
  if (file.find(u'.') == std::u16string_view::npos) key += u".dll";
  return Folded(key);
}

// An entry removed with RemoveLibrary stays in the map with its handle and references, but it is
// not found here.
SimLibraries::Library* SimLibraries::FindLocked(const std::u16string& key) {
  auto it = libraries_.find(key);
  return it == libraries_.end() || !it->second.defined ? nullptr : &it->second;
}

SimLibraries::Library* SimLibraries::FindByPathLocked(std::u16string_view path) {
  if (Library* lib = FindLocked(Key(path))) return lib;
  // With no separator, npos + 1 wraps to 0 and the whole path is tried again as the file name.
  return FindLocked(Key(path.substr(path.find_last_of(u"\\/:") + 1)));
}

// A linear scan. A handle whose references are back at zero counts as unknown, so Free past the
// last load and GetProc after it both give 126, while an undefined library still answers as long
// as references remain.
SimLibraries::Library* SimLibraries::ByHandleLocked(ModuleHandle module) {
  for (auto& [key, lib] : libraries_)
    if (lib.handle == module && lib.references > 0) return &lib;
  return nullptr;
}

// Null is the not-found result of the finders; each load of a library hands out the same handle
// and only counts up.
WinError SimLibraries::LoadLocked(Library* lib, ModuleHandle* out) {
  if (lib == nullptr) return err::kModNotFound;
  ++lib->references;
  if (out) *out = lib->handle;
  return err::kSuccess;
}

// One line such as "Load x.dll -> 0"; with no name, as for ExcludeCurrentDirectory, the name part
// is left out.
void SimLibraries::Record(const char* op, const char16_t* name, WinError result) {
  std::string line = op;
  if (name) line += " " + Narrow(name);
  line += " -> " + std::to_string(result);
  attempts_.push_back(std::move(line));
}

void SimLibraries::Fail(WinError error) {
  if (system_) system_->SetLastError(error);
}

WinError SimLibraries::Load(const char16_t* name, ModuleHandle* out) {
  // Read outside the lock: the system has its own.
  std::u16string exe = system_ ? system_->ExecutablePath() : std::u16string();
  WinError result = err::kSuccess;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any check, so faulted, null and empty calls are counted too.
    loadCalls_.push_back(FromNullable(name));
    // A non-zero error from the fault plan is returned in place of the real outcome.
    if (WinError f = faults_.Enter(Op::Load)) {
      result = f;
    } else if (name == nullptr || *name == 0) {
      result = err::kInvalidParameter;
    } else if (HasFolder(name)) {
      result = LoadLocked(FindByPathLocked(name), out);
    } else {
      // Folder order for a bare name: the executable's folder (only when its path has a
      // backslash), the current folder unless it was excluded, the system folder, then the PATH
      // folders. With the executable at C:\App\talv.exe, the first key tried for "x" is the folded
      // "C:\App\x.dll".
      std::vector<std::u16string> folders;
      auto slash = exe.find_last_of(u'\\');
      if (slash != std::u16string::npos) folders.push_back(exe.substr(0, slash));
      if (!currentExcluded_) folders.push_back(currentFolder_);
      folders.push_back(systemFolder_);
      folders.insert(folders.end(), pathFolders_.begin(), pathFolders_.end());
      Library* found = nullptr;
      for (const auto& folder : folders)
        if ((found = FindLocked(Key(Joined(folder, name)))) != nullptr) break;
      // A library defined by bare name answers only when no folder holds the file, so a full-path
      // definition in any searched folder wins over it.
      if (found == nullptr) found = FindLocked(Key(name));
      result = LoadLocked(found, out);
    }
    Record("Load", name, result);
  }
  // The last error is set outside this object's lock, like the executable path read above.
  if (result != err::kSuccess) Fail(result);
  return result;
}

WinError SimLibraries::LoadFrom(const char16_t* path, ModuleHandle* out) {
  WinError result = err::kSuccess;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loadCalls_.push_back(FromNullable(path));
    if (WinError f = faults_.Enter(Op::LoadFrom)) {
      result = f;
    } else if (path == nullptr || !HasFolder(path)) {
      // Windows leaves a relative name with this flag undefined.
      result = err::kInvalidParameter;
    } else {
      // Here the path holds a folder, so the bare-name fallback uses what follows its last
      // separator.
      result = LoadLocked(FindByPathLocked(path), out);
    }
    Record("LoadFrom", path, result);
  }
  if (result != err::kSuccess) Fail(result);
  return result;
}

std::uint32_t SimLibraries::SystemFolder(char16_t* buffer, std::uint32_t capacity) {
  WinError result = err::kSuccess;
  std::uint32_t length = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // On a fault, length stays 0, so 0 is returned and the error is set as the last error.
    if (WinError f = faults_.Enter(Op::SystemFolder)) {
      result = f;
    } else {
      length = static_cast<std::uint32_t>(systemFolder_.size());
      // As GetSystemDirectoryW does, a buffer that is too small or null gets the size with the
      // terminator and nothing written. "C:\WINDOWS\system32" (19 units) needs capacity 20 and
      // returns 19 on success.
      if (length + 1 > capacity || buffer == nullptr) return length + 1;
      systemFolder_.copy(buffer, length);
      buffer[length] = 0;
    }
  }
  if (result != err::kSuccess) Fail(result);
  return length;
}

// Without SetDllDirectoryW (SetCurrentDirectoryExclusionAvailable(false)) it fails with 127 and
// the current folder stays in the search. Success only sets the flag that Load reads.
WinError SimLibraries::ExcludeCurrentDirectory() {
  WinError result = err::kSuccess;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WinError f = faults_.Enter(Op::ExcludeCurrentDirectory)) {
      result = f;
    } else if (!exclusionAvailable_) {
      result = err::kProcNotFound;
    } else {
      currentExcluded_ = true;
    }
    Record("ExcludeCurrentDirectory", nullptr, result);
  }
  if (result != err::kSuccess) Fail(result);
  return result;
}

// Gives 126 for a handle with no references, and 127 for a null name, a missing export, or an
// export defined with a null address.
ProcAddress SimLibraries::GetProc(ModuleHandle module, const char* name) {
  WinError result = err::kSuccess;
  ProcAddress address = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WinError f = faults_.Enter(Op::GetProc)) {
      result = f;
    } else if (Library* lib = ByHandleLocked(module); lib == nullptr) {
      result = err::kModNotFound;
    } else if (auto e = name ? lib->exports.find(name) : lib->exports.end();
               e == lib->exports.end() || e->second == nullptr) {
      result = err::kProcNotFound;
    } else {
      address = e->second;
    }
  }
  if (result != err::kSuccess) Fail(result);
  return address;
}

WinError SimLibraries::Free(ModuleHandle module) {
  WinError result = err::kSuccess;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (WinError f = faults_.Enter(Op::Free)) {
      result = f;
    } else if (Library* lib = ByHandleLocked(module); lib == nullptr) {
      result = err::kModNotFound;
    } else {
      // Only counts down: the entry and its handle remain, so a later load of it returns the same
      // handle.
      --lib->references;
    }
  }
  if (result != err::kSuccess) Fail(result);
  return result;
}

// --- test side ---------------------------------------------------------

void SimLibraries::DefineLibrary(const std::u16string& name,
                                 std::map<std::string, ProcAddress> exports) {
  std::lock_guard<std::mutex> lock(mutex_);
  Library& lib = libraries_[Key(name)];
  // A redefinition keeps the handle first given, so handles already handed out stay valid. New
  // libraries get handles 0x100000 apart, starting at 0x10000000.
  if (lib.handle == 0) {
    lib.handle = nextHandle_;
    nextHandle_ += 0x100000;
  }
  // Redefining a removed library makes it findable again and replaces all of its exports.
  lib.defined = true;
  lib.exports = std::move(exports);
}

void SimLibraries::DefineExport(const std::u16string& library, const std::string& name,
                                ProcAddress address) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Does nothing for a name never defined, but still changes a removed entry.
  auto it = libraries_.find(Key(library));
  if (it != libraries_.end()) it->second.exports[name] = address;
}

void SimLibraries::RemoveExport(const std::u16string& library, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = libraries_.find(Key(library));
  if (it != libraries_.end()) it->second.exports.erase(name);
}

void SimLibraries::RemoveLibrary(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = libraries_.find(Key(name));
  if (it != libraries_.end()) it->second.defined = false;
}

void SimLibraries::SetSystemFolder(std::u16string folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  systemFolder_ = std::move(folder);
}

void SimLibraries::SetCurrentFolder(std::u16string folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentFolder_ = std::move(folder);
}

void SimLibraries::SetPathFolders(std::vector<std::u16string> folders) {
  std::lock_guard<std::mutex> lock(mutex_);
  pathFolders_ = std::move(folders);
}

void SimLibraries::SetCurrentDirectoryExclusionAvailable(bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  exclusionAvailable_ = available;
  // Changing availability also brings the current folder back into the search, as a fresh process
  // has it.
  currentExcluded_ = false;
}

std::size_t SimLibraries::LoadedReferenceCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  // Sums every entry's references, removed libraries included.
  for (const auto& [key, lib] : libraries_) n += lib.references;
  return n;
}

std::size_t SimLibraries::ReferenceCount(const std::u16string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = libraries_.find(Key(name));
  return it == libraries_.end() ? 0 : it->second.references;
}

std::vector<std::u16string> SimLibraries::LoadCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loadCalls_;
}

std::size_t SimLibraries::LoadCallCount(const std::u16string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the folded file name with ".dll" supplied is compared, so "C:\Sys\X" and "x.dll" count as
  // the same library; empty recorded names never count.
  auto fileOf = [](std::u16string_view n) {
    std::u16string key = Key(n);
    return key.substr(key.find_last_of(u'\\') + 1);
  };
  std::u16string file = fileOf(name);
  std::size_t n = 0;
  for (const auto& c : loadCalls_)
    if (!c.empty() && fileOf(c) == file) ++n;
  return n;
}

std::vector<std::string> SimLibraries::Attempts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attempts_;
}

void SimLibraries::ClearAttempts() {
  std::lock_guard<std::mutex> lock(mutex_);
  attempts_.clear();
}

ModuleHandle SimLibraries::HandleOf(const std::u16string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = libraries_.find(Key(name));
  // Returns 0 both for a name never defined and for one removed with RemoveLibrary.
  return it == libraries_.end() || !it->second.defined ? 0 : it->second.handle;
}

}  // namespace talv::sim
