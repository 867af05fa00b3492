// The simulated dynamic libraries: libraries that tests define by name with
// their exports, loaded and freed with reference counts, the folders the
// standard search goes through, and a record of every load asked for.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/library.h"
#include "platform/sim/faults.h"

namespace talv::sim {

class SimSystem;

class SimLibraries final : public Libraries {
 public:
  enum class Op { Load, GetProc, Free, LoadFrom, SystemFolder, ExcludeCurrentDirectory };

  // With a system, failures set its last error as the platform does, and
  // the executable's folder comes first in the standard search.
  explicit SimLibraries(SimSystem* system = nullptr);
  ~SimLibraries() override;

  // The standard search, as Windows 2000 makes it: the executable's folder,
  // the current directory (unless taken out), the system folder, then the
  // PATH folders in order; a library defined by bare name is found wherever
  // no folder holds one.
  WinError Load(const char16_t* name, ModuleHandle* out) override;
  // Only the library at that path (or one defined by bare name); a name
  // without a folder fails with 87.
  WinError LoadFrom(const char16_t* path, ModuleHandle* out) override;
  std::uint32_t SystemFolder(char16_t* buffer, std::uint32_t capacity) override;
  WinError ExcludeCurrentDirectory() override;
  ProcAddress GetProc(ModuleHandle module, const char* name) override;
  WinError Free(ModuleHandle module) override;

  // --- test side -------------------------------------------------------
  FaultPlan<Op>& faults() { return faults_; }
  // Defines (or redefines the exports of) a library. Names compare without
  // regard to case, with ".dll" understood when no extension is given. A
  // bare name is a library found by any path or search of that file name;
  // a full path is a file in that folder only, loaded by that path or
  // found there by the standard search.
  void DefineLibrary(const std::u16string& name, std::map<std::string, ProcAddress> exports = {});
  void DefineExport(const std::u16string& library, const std::string& name, ProcAddress address);
  void RemoveExport(const std::u16string& library, const std::string& name);
  // Later loads of the library fail with 126; loaded references stay valid.
  void RemoveLibrary(const std::u16string& name);
  // The folders of the search (defaults: C:\WINDOWS\system32, the current
  // directory C:\, no PATH folders); whether SetDllDirectoryW exists (which
  // also puts the current directory back, as in a process just started).
  void SetSystemFolder(std::u16string folder);
  void SetCurrentFolder(std::u16string folder);
  void SetPathFolders(std::vector<std::u16string> folders);
  void SetCurrentDirectoryExclusionAvailable(bool available);
  // References held right now, over all libraries and for one.
  std::size_t LoadedReferenceCount() const;
  std::size_t ReferenceCount(const std::u16string& name) const;
  // Every Load and LoadFrom call's name as given, failed ones included, and
  // how many of them named a library's file.
  std::vector<std::u16string> LoadCalls() const;
  std::size_t LoadCallCount(const std::u16string& name) const;
  // Every load and search change in order, as "Load NAME -> RESULT",
  // "LoadFrom PATH -> RESULT", "ExcludeCurrentDirectory -> RESULT".
  std::vector<std::string> Attempts() const;
  void ClearAttempts();
  // The handle a defined library loads as (0 when undefined).
  ModuleHandle HandleOf(const std::u16string& name) const;

 private:
  struct Library {
    ModuleHandle handle = 0;
    bool defined = true;
    std::size_t references = 0;
    std::map<std::string, ProcAddress> exports;
  };

  static std::u16string Key(std::u16string_view name);
  static bool HasFolder(std::u16string_view name);
  Library* FindLocked(const std::u16string& key);
  // The file at that path, else a library defined by its bare file name.
  Library* FindByPathLocked(std::u16string_view path);
  Library* ByHandleLocked(ModuleHandle module);
  WinError LoadLocked(Library* lib, ModuleHandle* out);
  void Record(const char* op, const char16_t* name, WinError result);
  void Fail(WinError error);

  SimSystem* system_;
  mutable std::mutex mutex_;
  std::map<std::u16string, Library> libraries_;  // by Key
  std::vector<std::u16string> loadCalls_;
  std::vector<std::string> attempts_;
  std::u16string systemFolder_ = u"C:\\WINDOWS\\system32";
  std::u16string currentFolder_ = u"C:\\";
  std::vector<std::u16string> pathFolders_;
  bool exclusionAvailable_ = true;
  bool currentExcluded_ = false;
  ModuleHandle nextHandle_ = 0x10000000;
  FaultPlan<Op> faults_;
};

}  // namespace talv::sim
