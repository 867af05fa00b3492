// Where the storage library and the cluster library are loaded from: the
// program's folder, then the system folder, each by full path; for the
// storage library only, then the standard search without the current
// directory. Each row records the loader's attempts.
#include <gtest/gtest.h>

#include <functional>

#include "tests/unit/monitor_world.h"

namespace talv::test {
namespace {

using LibOp = sim::SimLibraries::Op;

// Folder paths end in a backslash so that Place and the expected attempt strings can join folder
// and file name directly.
constexpr char16_t kProgram[] = u"C:\\Program Files\\TALV\\";
constexpr char16_t kSystem[] = u"C:\\WINDOWS\\system32\\";
constexpr char16_t kCurrent[] = u"C:\\Work\\";
// This is the folder handed to SetPathFolders, here with a trailing backslash; a library placed in
// it is reachable only by the standard search.
constexpr char16_t kOnPath[] = u"C:\\Vendor\\bin\\";

class LibrarySearchTest : public MonitorWorld {
 protected:
  // Defines a library at folder plus file: zvapi.dll carries the two storage entry points, and any
  // other name gets the full cluster export set.
  void Place(const std::u16string& folder, const std::u16string& file) {
    if (file == u"zvapi.dll")
      sim.libraries.DefineLibrary(
          folder + file, {{"ZVListResource", reinterpret_cast<ProcAddress>(&FakeStorage::List)},
                          {"ZVGetResourceInfo", reinterpret_cast<ProcAddress>(&FakeStorage::Info)}});
    else
      sim.libraries.DefineLibrary(folder + file, FakeCluster::Exports());
  }
  // Binds the library as the monitor does: true when it was loaded.
  bool Bind(const std::u16string& file) {
    if (file == u"clusapi.dll") return cluster.BindClusterApi();
    // The storage library has no bind call of its own, and the pool lookup loads it as a side
    // effect, so the lookup's answer is ignored and only what stays loaded counts.
    char16_t pool[CStoreDiskMonitor::kPoolNameUnits];
    monitor->FindPoolForDrive(u'E', pool);
    // This counts every loaded library, which is enough because each row ends with nothing loaded.
    return sim.libraries.LoadedReferenceCount() > 0;
  }
};

TEST_F(LibrarySearchTest, KnownFoldersFirstByFullPathAndTheClusterLibraryNeverBySearch) {
  // The lookup loads the storage library only when this driver service exists, so without it no
  // storage row would record any attempt.
  sim.scm.InstallService(u"zvdriver", SimStopped());
  sim.libraries.SetCurrentFolder(u"C:\\Work");
  sim.libraries.SetPathFolders({u"C:\\Vendor\\bin"});
  // Each expected attempt reads as the operation, the full path, then the result code after the
  // arrow.
  const std::string zvProgram = "LoadFrom C:\\Program Files\\TALV\\zvapi.dll -> ";
  const std::string zvSystem = "LoadFrom C:\\WINDOWS\\system32\\zvapi.dll -> ";
  const std::string clProgram = "LoadFrom C:\\Program Files\\TALV\\clusapi.dll -> ";
  const std::string clSystem = "LoadFrom C:\\WINDOWS\\system32\\clusapi.dll -> ";
  const std::string exclude = "ExcludeCurrentDirectory -> ";
  struct Row {
    const char* what;
    std::u16string file;
    std::vector<std::u16string> folders;  // holding a copy, in the order placed
    bool windows2000;                      // no SetDllDirectoryW
    std::function<void(sim::SimPlatform&)> fault;
    std::u16string loadedFrom;  // empty: nothing loaded
    std::vector<std::string> attempts;
  };
  const std::vector<Row> rows = {
      {"storage: program folder", u"zvapi.dll", {kProgram, kOnPath}, false, nullptr, kProgram,
       {zvProgram + "0"}},
      {"storage: system folder", u"zvapi.dll", {kSystem, kOnPath}, false, nullptr, kSystem,
       {zvProgram + "126", zvSystem + "0"}},
      {"storage: a vendor folder on PATH", u"zvapi.dll", {kOnPath}, false, nullptr, kOnPath,
       {zvProgram + "126", zvSystem + "126", exclude + "0", "Load zvapi.dll -> 0"}},
      {"storage: current directory only", u"zvapi.dll", {kCurrent}, false, nullptr, u"",
       {zvProgram + "126", zvSystem + "126", exclude + "0", "Load zvapi.dll -> 126"}},
      {"storage: current directory on Windows 2000", u"zvapi.dll", {kCurrent}, true, nullptr, kCurrent,
       {zvProgram + "126", zvSystem + "126", exclude + "127", "Load zvapi.dll -> 0"}},
      {"storage: program folder refused", u"zvapi.dll", {kProgram, kSystem}, false,
       [](sim::SimPlatform& s) { s.libraries.faults().FailNext(LibOp::LoadFrom, err::kAccessDenied); },
       kSystem, {zvProgram + "5", zvSystem + "0"}},
      {"storage: no program folder", u"zvapi.dll", {kProgram, kSystem}, false,
       [](sim::SimPlatform& s) {
         // Without the program's own path, the program-folder attempt is skipped and the search
         // starts at the system folder.
         s.system.faults().FailNext(sim::SimSystem::Op::ModuleFileName, err::kInsufficientBuffer);
       },
       kSystem, {zvSystem + "0"}},
      {"storage: no system folder", u"zvapi.dll", {kSystem, kOnPath}, false,
       [](sim::SimPlatform& s) { s.libraries.faults().FailNext(LibOp::SystemFolder, err::kAccessDenied); },
       kSystem, {zvProgram + "126", exclude + "0", "Load zvapi.dll -> 0"}},
      {"cluster: system folder before PATH", u"clusapi.dll", {kOnPath, kSystem}, false, nullptr, kSystem,
       {clProgram + "126", clSystem + "0"}},
      {"cluster: PATH only is no cluster library", u"clusapi.dll", {kOnPath}, false, nullptr, u"",
       {clProgram + "126", clSystem + "126"}},
      {"cluster: current directory only on Windows 2000", u"clusapi.dll", {kCurrent}, true, nullptr, u"",
       {clProgram + "126", clSystem + "126"}},
  };
  for (const Row& row : rows) {
    // A Windows 2000 row makes current-directory exclusion fail, and the standard search can then
    // find a library in kCurrent for the storage library.
    sim.libraries.SetCurrentDirectoryExclusionAvailable(!row.windows2000);
    for (const auto& f : row.folders) Place(f, row.file);
    // Cleared after placing, so that only the attempts Bind makes are compared.
    sim.libraries.ClearAttempts();
    // Armed after clearing and before Bind, so the fault hits the bind's first matching call.
    if (row.fault) row.fault(sim);
    EXPECT_EQ(Bind(row.file), !row.loadedFrom.empty()) << row.what;
    EXPECT_EQ(sim.libraries.Attempts(), row.attempts) << row.what;
    if (!row.loadedFrom.empty()) {
      // The library is held exactly once, and from the expected folder rather than from another
      // placed copy.
      EXPECT_EQ(sim.libraries.ReferenceCount(row.loadedFrom + row.file), 1u) << row.what;
    }
    // Nothing held beyond the row: the monitor takes its library along.
    monitor = std::make_unique<CStoreDiskMonitor>(platform, reporter, cluster);
    cluster.UnbindClusterApi();
    EXPECT_EQ(sim.libraries.LoadedReferenceCount(), 0u) << row.what;
    // Removed so that the next row's placed folders alone decide where the library is found.
    for (const auto& f : row.folders) sim.libraries.RemoveLibrary(f + row.file);
  }
}

}  // namespace
}  // namespace talv::test
