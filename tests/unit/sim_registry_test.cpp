// The simulated registry's own extras: fault injection, denials and the
// open-key count that the other tests rely on.
#include <gtest/gtest.h>

#include "platform/sim/sim_registry.h"

namespace talv::sim {
namespace {

// Opening "b" relative to the open key A reaches the key stored as B, so names match regardless of
// case. A key opened through another open key counts as well.
TEST(SimRegistryTest, CountsOpenKeysAndInjectsFaults) {
  SimRegistry r;
  r.PutKey(reg::kLocalMachine, u"A\\B");
  RegKey k1 = 0, k2 = 0;
  ASSERT_EQ(r.OpenKey(reg::kLocalMachine, u"A", reg::kRead, &k1), 0u);
  ASSERT_EQ(r.OpenKey(k1, u"b", reg::kRead, &k2), 0u);
  EXPECT_EQ(r.OpenKeyCount(), 2u);
  r.faults().FailNext(SimRegistry::Op::Open, 1450);
  // 77 is a sentinel: a failed open must leave the output handle unchanged.
  RegKey k3 = 77;
  EXPECT_EQ(r.OpenKey(reg::kLocalMachine, u"A", reg::kRead, &k3), 1450u);
  EXPECT_EQ(k3, 77u);
  EXPECT_EQ(r.OpenKey(reg::kLocalMachine, u"A", reg::kRead, &k3), 0u) << "only the next call fails";
  // The second close from here on fails, so k1 closes, and k2 stays open alongside k3.
  r.faults().FailNth(SimRegistry::Op::Close, 2, err::kInvalidHandle);
  EXPECT_EQ(r.CloseKey(k1), 0u);
  EXPECT_EQ(r.CloseKey(k2), err::kInvalidHandle);
  EXPECT_EQ(r.OpenKeyCount(), 2u) << "a failed close keeps the key open";
  EXPECT_EQ(r.CloseKey(k2), 0u);
  EXPECT_EQ(r.CloseKey(k3), 0u);
  EXPECT_EQ(r.OpenKeyCount(), 0u);
}

// A write denial on AppID still lets read opens through, and "appid" and "APPID\\x" find the keys
// regardless of case.
TEST(SimRegistryTest, DeniedKeyRefusesOnlyTheDeniedAccess) {
  SimRegistry r;
  r.PutKey(reg::kClassesRoot, u"AppID\\X");
  r.DenyKey(reg::kClassesRoot, u"AppID", reg::kWrite);
  RegKey k = 0;
  EXPECT_EQ(r.OpenKey(reg::kClassesRoot, u"AppID", reg::kWrite, &k), err::kAccessDenied);
  ASSERT_EQ(r.OpenKey(reg::kClassesRoot, u"appid", reg::kRead, &k), 0u);
  r.CloseKey(k);
  EXPECT_TRUE(r.HasKey(reg::kClassesRoot, u"APPID\\x"));
}

// Dump reflects value data: differing strings make the dumps differ, and overwriting b's value
// with a's makes them equal.
TEST(SimRegistryTest, DumpShowsKeysAndValues) {
  SimRegistry a, b;
  a.PutString(reg::kCurrentUser, u"K", u"V", u"x");
  b.PutString(reg::kCurrentUser, u"K", u"V", u"y");
  EXPECT_NE(a.Dump(reg::kCurrentUser), b.Dump(reg::kCurrentUser));
  b.PutString(reg::kCurrentUser, u"K", u"V", u"x");
  EXPECT_EQ(a.Dump(reg::kCurrentUser), b.Dump(reg::kCurrentUser));
}

// S exists only as the parent of the lasting key, so it is not volatile and survives the reboot.
// The reboot removes Passing together with Below.
TEST(SimRegistryTest, ARebootTakesVolatileKeysAndWhatIsBelowThem) {
  SimRegistry r;
  r.PutString(reg::kLocalMachine, u"S\\Lasting", u"V", u"x");
  RegKey k = 0, below = 0;
  ASSERT_EQ(r.CreateVolatileKey(reg::kLocalMachine, u"S\\Passing", reg::kAllAccess, &k, nullptr), 0u);
  ASSERT_EQ(r.CreateVolatileKey(k, u"Below", reg::kAllAccess, &below, nullptr), 0u);
  EXPECT_TRUE(r.IsVolatile(reg::kLocalMachine, u"S\\Passing"));
  EXPECT_FALSE(r.IsVolatile(reg::kLocalMachine, u"S"));
  r.Reboot();
  EXPECT_FALSE(r.HasKey(reg::kLocalMachine, u"S\\Passing"));
  EXPECT_EQ(r.GetString(reg::kLocalMachine, u"S\\Lasting", u"V"), u"x");
  std::uint32_t n = 0;
  // A handle opened before the reboot reports its key as deleted but can still be closed.
  EXPECT_EQ(r.QueryInfoKey(below, &n, nullptr), err::kKeyDeleted);
  EXPECT_EQ(r.CloseKey(below), 0u);
  EXPECT_EQ(r.CloseKey(k), 0u);
}

}  // namespace
}  // namespace talv::sim
