// The registry port's contract: the same expectations against the simulator
// and against Wine's real registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/guard_status.h"
#include "tests/contract/contract_env.h"

namespace talv::contract {
namespace {

// Each test gets a scratch key named after the test itself. The count of open keys is taken after
// the scratch key opens and checked before it closes, so the scratch key counts on both sides.
class RegistryContract : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = info->name();
    scratch_ = std::make_unique<ScratchKey>(std::u16string(n.begin(), n.end()));
    ASSERT_NE(scratch_->key(), 0u);
    openBefore_ = CurrentEnv().OpenRegistryKeys();
  }
  void TearDown() override {
    // Every key a test opened was closed again.
    EXPECT_EQ(CurrentEnv().OpenRegistryKeys(), openBefore_);
    scratch_.reset();
  }
  Registry& r() { return CurrentEnv().registry(); }
  RegKey root() { return scratch_->key(); }

  // The size is in bytes and includes the terminator: "5" is (1 + 1) * 2 = 4 bytes.
  void SetString(RegKey k, const char16_t* name, const std::u16string& text,
                 std::uint32_t type = reg::kSz) {
    ASSERT_EQ(r().SetValue(k, name, type, text.c_str(),
                           static_cast<std::uint32_t>((text.size() + 1) * 2)),
              0u);
  }

  std::unique_ptr<ScratchKey> scratch_;
  long openBefore_ = 0;
};

// The second create names the same path in other case. It must report the key as existing.
TEST_F(RegistryContract, CreateOpenCloseAndCreatedFlag) {
  RegKey k = 0;
  bool created = false;
  ASSERT_EQ(r().CreateKey(root(), u"A\\B\\C", reg::kAllAccess, &k, &created), 0u);
  EXPECT_TRUE(created);
  EXPECT_EQ(r().CloseKey(k), 0u);
  ASSERT_EQ(r().CreateKey(root(), u"a\\b\\c", reg::kAllAccess, &k, &created), 0u);
  EXPECT_FALSE(created) << "key names are case-insensitive";
  EXPECT_EQ(r().CloseKey(k), 0u);
  ASSERT_EQ(r().OpenKey(root(), u"A\\b", reg::kRead, &k), 0u);
  EXPECT_EQ(r().CloseKey(k), 0u);
}

// A volatile key takes only volatile keys below it (1021), and the option is
// ignored for a key that exists: it stays what it was.
TEST_F(RegistryContract, VolatileKeysTakeOnlyVolatileChildrenAndExistingKeysStayAsTheyWere) {
  // Children must be deleted before their parent, and both handles closed, so TearDown finds
  // nothing open.
  RegKey k = 0, child = 0;
  bool created = false;
  ASSERT_EQ(r().CreateVolatileKey(root(), u"Vol", reg::kAllAccess, &k, &created), 0u);
  EXPECT_TRUE(created);
  EXPECT_EQ(r().CreateKey(k, u"Lasting", reg::kAllAccess, &child, nullptr), err::kChildMustBeVolatile);
  ASSERT_EQ(r().CreateVolatileKey(k, u"Passing", reg::kAllAccess, &child, &created), 0u);
  EXPECT_TRUE(created);
  EXPECT_EQ(r().CloseKey(child), 0u);
  EXPECT_EQ(r().DeleteKey(k, u"Passing"), 0u);
  EXPECT_EQ(r().CloseKey(k), 0u);
  EXPECT_EQ(r().DeleteKey(root(), u"Vol"), 0u);

  // The key is made non-volatile first. A later CreateVolatileKey only opens it, which the
  // accepted non-volatile child proves.
  ASSERT_EQ(r().CreateKey(root(), u"Lasting", reg::kAllAccess, &k, nullptr), 0u);
  EXPECT_EQ(r().CloseKey(k), 0u);
  ASSERT_EQ(r().CreateVolatileKey(root(), u"Lasting", reg::kAllAccess, &k, &created), 0u);
  EXPECT_FALSE(created);
  ASSERT_EQ(r().CreateKey(k, u"Child", reg::kAllAccess, &child, nullptr), 0u)
      << "the existing key stayed non-volatile";
  EXPECT_EQ(r().CloseKey(child), 0u);
  EXPECT_EQ(r().DeleteKey(k, u"Child"), 0u);
  EXPECT_EQ(r().CloseKey(k), 0u);
}

// The service's published state reads back as it was written, QWORD
// times and binary pool records included.
TEST_F(RegistryContract, ThePublishedStateReadsBackAsWritten) {
  GuardStatus g;
  g.serviceStarted = 0x01DB2C3D4E5F6071ull;
  g.lastCycleEnded = g.serviceStarted + 600000000;
  g.checkIntervalSec = 60;
  g.thresholdMB = 10;
  g.warnLevelMB = 1024;
  g.warnHours = 24;
  g.poolCount = 1;
  // Three units are copied, so the terminator comes along.
  std::copy_n(u"P1", 3, g.pools[0].pool);
  std::copy_n(u"EF", 3, g.pools[0].letters);
  g.pools[0].freeMB = 812;
  // The rate is negative, so the read-back checks that its sign survives the round trip.
  g.pools[0].tenthsMBPerHour = -25;
  g.pools[0].flags = PoolStatus::kHasRate | PoolStatus::kBelowLevel;
  ASSERT_EQ(StartGuardStatus(r(), g), 0u);
  GuardStatus back;
  EXPECT_EQ(ReadGuardStatus(r(), &back), 0u);
  EXPECT_EQ(back.serviceStarted, g.serviceStarted);
  EXPECT_EQ(back.lastCycleEnded, g.lastCycleEnded);
  EXPECT_EQ(back.warnHours, 24u);
  EXPECT_EQ(back.poolCount, 1u);
  EXPECT_EQ(std::u16string(back.pools[0].pool), u"P1");
  EXPECT_EQ(back.pools[0].tenthsMBPerHour, -25);
  EXPECT_EQ(DeleteGuardStatus(r()), 0u);
  // Once deleted, the state reads as missing, the same code as a missing key.
  EXPECT_EQ(ReadGuardStatus(r(), &back), err::kFileNotFound);
}

// Both a missing leaf and a missing intermediate key give kFileNotFound. Both times the 0x1234 in
// k stays unchanged.
TEST_F(RegistryContract, MissingKeyGivesTwoAndLeavesOutputAlone) {
  RegKey k = 0x1234;
  EXPECT_EQ(r().OpenKey(root(), u"Nope", reg::kRead, &k), err::kFileNotFound);
  EXPECT_EQ(k, 0x1234u);
  EXPECT_EQ(r().OpenKey(root(), u"Nope\\Deeper", reg::kRead, &k), err::kFileNotFound);
  EXPECT_EQ(k, 0x1234u);
}

TEST_F(RegistryContract, StringRoundTripWithSizeQuery) {
  SetString(root(), u"Path", u"E:\\exchsrvr\\mdbdata");
  std::uint32_t type = 0, size = 0;
  // A null buffer asks for the size alone. The string is 19 units plus the terminator, so 20 * 2 =
  // 40 bytes.
  ASSERT_EQ(r().QueryValue(root(), u"Path", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, reg::kSz);
  EXPECT_EQ(size, 40u);
  char16_t buf[64] = {};
  size = sizeof buf;
  ASSERT_EQ(r().QueryValue(root(), u"Path", &type, buf, &size), 0u);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(std::u16string(buf), u"E:\\exchsrvr\\mdbdata");
}

TEST_F(RegistryContract, ExpandableStringIsStoredAndReadUnexpanded) {
  SetString(root(), u"EventMessageFile", u"%SystemRoot%\\talvmon.exe", reg::kExpandSz);
  std::uint32_t type = 0;
  char16_t buf[64] = {};
  std::uint32_t size = sizeof buf;
  ASSERT_EQ(r().QueryValue(root(), u"EventMessageFile", &type, buf, &size), 0u);
  EXPECT_EQ(type, reg::kExpandSz);
  // The unexpanded text is 24 units plus the terminator, so 25 * 2 = 50 bytes.
  EXPECT_EQ(size, 50u);
  EXPECT_EQ(std::u16string(buf), u"%SystemRoot%\\talvmon.exe") << "the reader expands it, not the registry";
}

TEST_F(RegistryContract, OneCharacterStringFitsFourBytes) {
  SetString(root(), u"CheckEveryMinutes", u"5");
  // The 4 bytes are the unit for '5' (53) and a zero terminator. Read little-endian into a DWORD,
  // they give exactly 53.
  std::uint32_t v = 0xAAAAAAAAu, size = 4;
  ASSERT_EQ(r().QueryValue(root(), u"CheckEveryMinutes", nullptr, &v, &size), 0u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(v, 53u);
}

TEST_F(RegistryContract, TwoCharacterStringDoesNotFitFourBytes) {
  SetString(root(), u"CheckEveryMinutes", u"10");
  std::uint32_t v = 0, size = 4;
  // "10" needs (2 + 1) * 2 = 6 bytes. The too-small read fails with kMoreData and reports the 6
  // needed.
  EXPECT_EQ(r().QueryValue(root(), u"CheckEveryMinutes", nullptr, &v, &size), err::kMoreData);
  EXPECT_EQ(size, 6u);
}

TEST_F(RegistryContract, QwordDoesNotFitFourBytes) {
  std::uint64_t q = 5;
  ASSERT_EQ(r().SetValue(root(), u"Threshold", reg::kQword, &q, 8), 0u);
  std::uint32_t v = 0, size = 4, type = 0;
  // Even when the read fails for room, it still reports the type and the 8 bytes needed.
  EXPECT_EQ(r().QueryValue(root(), u"Threshold", &type, &v, &size), err::kMoreData);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, reg::kQword);
}

TEST_F(RegistryContract, ShortDataIsReadAsWritten) {
  std::uint8_t two[2] = {7, 1};
  ASSERT_EQ(r().SetValue(root(), u"Short", reg::kBinary, two, 2), 0u);
  std::uint32_t v = 0xFFFFFFFFu, size = 4;
  ASSERT_EQ(r().QueryValue(root(), u"Short", nullptr, &v, &size), 0u);
  EXPECT_EQ(size, 2u);
  // Only the 2 written bytes, 0x07 then 0x01, replace the low half. The high half keeps its 0xFF
  // bytes.
  EXPECT_EQ(v, 0xFFFF0107u) << "only the leading bytes are written";
}

TEST_F(RegistryContract, MissingValueGivesTwo) {
  // A query for the missing value leaves v at 9.
  std::uint32_t v = 9, size = 4, type = 77;
  EXPECT_EQ(r().QueryValue(root(), u"Absent", &type, &v, &size), err::kFileNotFound);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(r().DeleteValue(root(), u"Absent"), err::kFileNotFound);
}

TEST_F(RegistryContract, ValueNamesAreCaseInsensitive) {
  std::uint32_t d = 42;
  ASSERT_EQ(r().SetValue(root(), u"FreePoolSpaceThresholdMB", reg::kDword, &d, 4), 0u);
  std::uint32_t v = 0, size = 4;
  ASSERT_EQ(r().QueryValue(root(), u"freepoolspacethresholdmb", nullptr, &v, &size), 0u);
  EXPECT_EQ(v, 42u);
  d = 43;
  ASSERT_EQ(r().SetValue(root(), u"FREEPOOLSPACETHRESHOLDMB", reg::kDword, &d, 4), 0u);
  std::uint32_t values = 0;
  ASSERT_EQ(r().QueryInfoKey(root(), nullptr, &values), 0u);
  // The all-capital write replaces the value instead of adding a second one, so the key still
  // holds one value.
  EXPECT_EQ(values, 1u) << "the second write replaced the first";
  size = 4;
  ASSERT_EQ(r().QueryValue(root(), u"FreePoolSpaceThresholdMB", nullptr, &v, &size), 0u);
  EXPECT_EQ(v, 43u);
}

TEST_F(RegistryContract, DefaultValueUnderEmptyOrNullName) {
  // A null name and an empty name both address the default value, for writing, reading and
  // deleting.
  SetString(root(), nullptr, u"TALVMON");
  char16_t buf[16] = {};
  std::uint32_t size = sizeof buf;
  ASSERT_EQ(r().QueryValue(root(), u"", nullptr, buf, &size), 0u);
  EXPECT_EQ(std::u16string(buf), u"TALVMON");
  ASSERT_EQ(r().DeleteValue(root(), u""), 0u);
  size = sizeof buf;
  EXPECT_EQ(r().QueryValue(root(), nullptr, nullptr, buf, &size), err::kFileNotFound);
}

TEST_F(RegistryContract, RawDataOfAnyLengthAndEmptyData) {
  std::vector<std::uint8_t> big(10000);
  // Each byte holds i * 7 cut to 8 bits, so any dropped or shifted byte shows up in the
  // comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(r().SetValue(root(), u"Big", reg::kBinary, big.data(), 10000), 0u);
  std::vector<std::uint8_t> back(10000);
  std::uint32_t size = 10000;
  ASSERT_EQ(r().QueryValue(root(), u"Big", nullptr, back.data(), &size), 0u);
  EXPECT_EQ(back, big);
  // Empty data with a null pointer is stored. Reading it gives size 0 and still gives the type.
  ASSERT_EQ(r().SetValue(root(), u"Empty", reg::kSz, nullptr, 0), 0u);
  std::uint32_t type = 0;
  std::uint8_t b[4] = {1, 2, 3, 4};
  size = 4;
  ASSERT_EQ(r().QueryValue(root(), u"Empty", &type, b, &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(type, reg::kSz);
}

TEST_F(RegistryContract, KeyWithSubkeysIsNotDeletedPlainly) {
  UniqueKey k;
  ASSERT_EQ(Create(k, r(), root(), u"Parent\\Child", reg::kAllAccess), 0u);
  // The handle is closed first, so that no open key is left under Parent.
  k.reset();
  // A key that still has subkeys refuses a plain delete. The child goes first, through a path in
  // mixed case.
  EXPECT_EQ(r().DeleteKey(root(), u"Parent"), err::kAccessDenied);
  EXPECT_EQ(r().DeleteKey(root(), u"parent\\CHILD"), 0u);
  EXPECT_EQ(r().DeleteKey(root(), u"Parent"), 0u);
  EXPECT_EQ(r().DeleteKey(root(), u"Parent"), err::kFileNotFound);
}

TEST_F(RegistryContract, HandleOfDeletedKeyAnswersKeyDeleted) {
  RegKey k = 0;
  ASSERT_EQ(r().CreateKey(root(), u"Doomed", reg::kAllAccess, &k, nullptr), 0u);
  ASSERT_EQ(r().DeleteKey(root(), u"Doomed"), 0u);
  std::uint32_t d = 1;
  // The handle outlives its key: writes through it fail with kKeyDeleted, yet it still closes with
  // 0.
  EXPECT_EQ(r().SetValue(k, u"V", reg::kDword, &d, 4), err::kKeyDeleted);
  EXPECT_EQ(r().CloseKey(k), 0u);
}

TEST_F(RegistryContract, EnumeratesSubkeysSortedAndValues) {
  for (const char16_t* n : {u"beta", u"Alpha", u"gamma"}) {
    UniqueKey k;
    ASSERT_EQ(Create(k, r(), root(), n, reg::kAllAccess), 0u);
  }
  std::vector<std::u16string> names;
  for (std::uint32_t i = 0;; ++i) {
    char16_t name[256];
    std::uint32_t len = 256;
    WinError e = r().EnumKey(root(), i, name, &len);
    if (e == err::kNoMoreItems) break;
    ASSERT_EQ(e, 0u);
    EXPECT_EQ(len, std::u16string(name).size());
    names.emplace_back(name);
  }
  // Subkeys come back ordered without regard to case, so "Alpha" precedes "beta". Each len is the
  // name's length without the terminator.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));

  char16_t tiny[3];
  std::uint32_t len = 3;
  // Three units cannot hold "Alpha" and its terminator, so the call gives kMoreData.
  EXPECT_EQ(r().EnumKey(root(), 0, tiny, &len), err::kMoreData);

  SetString(root(), u"One", u"1");
  char16_t vname[64];
  std::uint32_t vlen = 64, type = 0;
  ASSERT_EQ(r().EnumValue(root(), 0, vname, &vlen, &type, nullptr, nullptr), 0u);
  EXPECT_EQ(std::u16string(vname), u"One");
  // The value name's length is counted in characters without the terminator: "One" gives 3.
  EXPECT_EQ(vlen, 3u);
  EXPECT_EQ(type, reg::kSz);
  vlen = 64;
  EXPECT_EQ(r().EnumValue(root(), 1, vname, &vlen, nullptr, nullptr, nullptr), err::kNoMoreItems);

  std::uint32_t subKeys = 0, values = 0;
  ASSERT_EQ(r().QueryInfoKey(root(), &subKeys, &values), 0u);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(values, 1u);
}

TEST_F(RegistryContract, ReadOnlyHandleCannotWrite) {
  RegKey k = 0;
  // A null subkey name opens the scratch key itself again, this time read-only.
  ASSERT_EQ(r().OpenKey(root(), nullptr, reg::kRead, &k), 0u);
  std::uint32_t d = 1;
  EXPECT_EQ(r().SetValue(k, u"V", reg::kDword, &d, 4), err::kAccessDenied);
  EXPECT_EQ(r().DeleteValue(k, u"V"), err::kAccessDenied);
  EXPECT_EQ(r().CloseKey(k), 0u);
}

TEST_F(RegistryContract, ClosingAClosedHandleFails) {
  RegKey k = 0;
  ASSERT_EQ(r().OpenKey(root(), nullptr, reg::kRead, &k), 0u);
  ASSERT_EQ(r().CloseKey(k), 0u);
  // After the first close the handle is gone. A second close gives kInvalidHandle.
  EXPECT_EQ(r().CloseKey(k), err::kInvalidHandle);
}

TEST_F(RegistryContract, UniqueKeyClosesOnEveryPath) {
  {
    UniqueKey k;
    ASSERT_EQ(Create(k, r(), root(), u"Owned", reg::kAllAccess), 0u);
    // The move leaves k empty. A failed Open into it keeps it empty, so only moved closes a key at
    // the scope's end.
    UniqueKey moved = std::move(k);
    EXPECT_FALSE(k);
    EXPECT_TRUE(moved);
    EXPECT_EQ(Open(k, r(), root(), u"Missing", reg::kRead), err::kFileNotFound);
    EXPECT_FALSE(k) << "a failed open leaves the owner empty";
  }
  // The fixture checks that nothing stayed open.
}

}  // namespace
}  // namespace talv::contract
