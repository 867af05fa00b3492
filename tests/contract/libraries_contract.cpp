// The library port's contract: loading, looking up exports and freeing, with
// the same expectations against the simulator and against Wine.
#include <gtest/gtest.h>

#include <string>

#include "tests/contract/contract_env.h"

namespace talv::contract {
namespace {

// Before each test the fixture records how many library references are held, and after it checks
// the count again, so every Load in a test needs a matching Free, in any order.
class LibrariesContract : public ::testing::Test {
 protected:
  void SetUp() override { refsBefore_ = CurrentEnv().LoadedLibraryReferences(); }
  void TearDown() override {
    // Every reference a test took was given back.
    EXPECT_EQ(CurrentEnv().LoadedLibraryReferences(), refsBefore_);
  }
  Libraries& L() { return CurrentEnv().libraries(); }
  System& S() { return CurrentEnv().system(); }

  long refsBefore_ = 0;
};

// A successful Load gives 0 and a nonzero handle. The Free at the end gives back the one reference
// taken.
TEST_F(LibrariesContract, LoadLookUpAndFree) {
  ModuleHandle h = 0;
  ASSERT_EQ(L().Load(CurrentEnv().KnownLibrary(), &h), 0u);
  ASSERT_NE(h, 0u);
  EXPECT_NE(L().GetProc(h, CurrentEnv().KnownExport()), nullptr);
  EXPECT_EQ(L().Free(h), 0u);
}

// Three spellings of one library give the same handle. Each Load still takes its own reference, so
// it takes three Frees to bring the count back.
TEST_F(LibrariesContract, NamesIgnoreCaseExtensionAndPath) {
  ModuleHandle a = 0, b = 0, c = 0;
  ASSERT_EQ(L().Load(u"KERNEL32.DLL", &a), 0u);
  ASSERT_EQ(L().Load(u"kernel32", &b), 0u);
  ASSERT_EQ(L().Load(u"C:\\windows\\system32\\Kernel32.dll", &c), 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(L().Free(c), 0u);
  EXPECT_EQ(L().Free(b), 0u);
  EXPECT_EQ(L().Free(a), 0u);
}

// SystemFolder returns the length without the terminator. Asked with exactly n units, it returns n
// + 1, the size needed. A load by full path matches the bare-name load. A failed LoadFrom leaves
// the 0x77 in h untouched.
TEST_F(LibrariesContract, TheSystemFolderHoldsTheKnownLibraryByFullPath) {
  char16_t folder[260] = {};
  std::uint32_t n = L().SystemFolder(folder, 260);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, 260u);
  EXPECT_NE(folder[n - 1], u'\\') << "no trailing backslash";
  EXPECT_EQ(L().SystemFolder(folder, n), n + 1) << "too small: the size needed, terminator included";
  ASSERT_EQ(L().SystemFolder(folder, 260), n);
  std::u16string path = std::u16string(folder) + u"\\" + CurrentEnv().KnownLibrary();
  ModuleHandle byPath = 0, byName = 0;
  ASSERT_EQ(L().LoadFrom(path.c_str(), &byPath), 0u);
  ASSERT_EQ(L().Load(CurrentEnv().KnownLibrary(), &byName), 0u);
  EXPECT_EQ(byPath, byName);
  EXPECT_EQ(L().Free(byName), 0u);
  EXPECT_EQ(L().Free(byPath), 0u);
  ModuleHandle h = 0x77;
  EXPECT_EQ(L().LoadFrom((std::u16string(folder) + u"\\talv_no_such_library.dll").c_str(), &h),
            err::kModNotFound);
  EXPECT_EQ(h, 0x77u);
  // SetDllDirectoryW exists here (Windows XP SP1 and later, Wine).
  EXPECT_EQ(L().ExcludeCurrentDirectory(), 0u);
}

// The failed Load leaves h as it was. It returns the same code it sets as the last error.
TEST_F(LibrariesContract, MissingLibraryGives126) {
  ModuleHandle h = 0x77;
  S().SetLastError(0);
  EXPECT_EQ(L().Load(u"talv_no_such_library.dll", &h), err::kModNotFound);
  EXPECT_EQ(h, 0x77u);
  EXPECT_EQ(S().GetLastError(), err::kModNotFound);
}

// The UniqueLibrary frees the library at the end of the scope, before TearDown counts.
TEST_F(LibrariesContract, MissingExportGivesNullAnd127) {
  UniqueLibrary lib;
  ASSERT_EQ(Load(lib, L(), CurrentEnv().KnownLibrary()), 0u);
  S().SetLastError(0);
  EXPECT_EQ(L().GetProc(lib.get(), "TalvNoSuchExport"), nullptr);
  EXPECT_EQ(S().GetLastError(), err::kProcNotFound);
  // The owner frees it; the fixture checks.
}

// A handle that was never loaded fails both lookup and Free with kModNotFound.
TEST_F(LibrariesContract, UnknownHandleGives126) {
  const ModuleHandle bogus = 0x12340000;
  S().SetLastError(0);
  EXPECT_EQ(L().GetProc(bogus, "X"), nullptr);
  EXPECT_EQ(S().GetLastError(), err::kModNotFound);
  EXPECT_EQ(L().Free(bogus), err::kModNotFound);
}

}  // namespace
}  // namespace talv::contract
