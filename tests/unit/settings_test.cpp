// The monitor settings: every outcome of the fallback rules.
#include <gtest/gtest.h>

#include <functional>

#include "monitor/settings.h"
#include "platform/sim/sim_registry.h"

namespace talv {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Every path through the reader, including the failing opens and queries injected below, must
  // close each key it opened; this check runs after every test.
  void TearDown() override { EXPECT_EQ(registry.OpenKeyCount(), 0u); }
  // Uses the form of the reader with two outputs; the last test uses the form that fills a
  // MonitorSettings.
  void Read() { ReadMonitorSettings(registry, &interval, &threshold); }
  // PutDword creates the settings key when it is absent, so one put also makes the key exist,
  // which moves the interval fallback from 60 to 120.
  void PutMinutes(std::uint32_t v) { registry.PutDword(reg::kLocalMachine, kSettingsKey, u"CheckEveryMinutes", v); }
  void PutThreshold(std::uint32_t v) {
    registry.PutDword(reg::kLocalMachine, kSettingsKey, u"FreePoolSpaceThresholdMB", v);
  }
  sim::SimRegistry registry;
  // Both outputs start at 7, a value no expectation here uses, so a passing check shows the reader
  // wrote the field rather than left it alone.
  std::uint32_t interval = 7, threshold = 7;
};

TEST_F(SettingsTest, NoKeyGivesSixtySecondsAndTenMegabytes) {
  Read();
  EXPECT_EQ(interval, 60u);
  EXPECT_EQ(threshold, 10u);
}

// Denying read on the key makes its open fail, so the stored 5 minutes is ignored and both values
// take the no-key defaults.
TEST_F(SettingsTest, UnreadableKeyCountsAsMissing) {
  registry.PutKey(reg::kLocalMachine, kSettingsKey);
  PutMinutes(5);
  registry.DenyKey(reg::kLocalMachine, kSettingsKey, reg::kRead);
  Read();
  EXPECT_EQ(interval, 60u);
  EXPECT_EQ(threshold, 10u);
}

TEST_F(SettingsTest, EmptyKeyGivesHundredTwentySecondsAndTenMegabytes) {
  registry.PutKey(reg::kLocalMachine, kSettingsKey);
  Read();
  EXPECT_EQ(interval, 120u);
  EXPECT_EQ(threshold, 10u);
}

// 1 minute gives 60 seconds and 5 gives 300; a stored 0 is treated like an absent value and gives
// the fallback for an existing key, 120.
TEST_F(SettingsTest, MinutesBecomeSecondsAndZeroFallsBack) {
  PutMinutes(1);
  Read();
  EXPECT_EQ(interval, 60u);
  PutMinutes(5);
  Read();
  EXPECT_EQ(interval, 300u);
  PutMinutes(0);
  Read();
  EXPECT_EQ(interval, 120u);
}

TEST_F(SettingsTest, LargeIntervalsSaturateInsteadOfWrapping) {
  PutMinutes(71582788);  // the last count whose seconds fit in 32 bits
  Read();
  // 71582788 × 60 = 4294967280, which is still below 0xFFFFFFFF.
  EXPECT_EQ(interval, 71582788u * 60u);
  PutMinutes(71582789);  // would wrap to 16 seconds
  // Here the product is 4294967340, above 4294967295, so the reader clamps to 0xFFFFFFFF instead
  // of keeping the low 32 bits.
  Read();
  EXPECT_EQ(interval, 0xFFFFFFFFu);
  PutMinutes(0xFFFFFFFFu);
  Read();
  EXPECT_EQ(interval, 0xFFFFFFFFu);
}

// Unlike the interval, a zero threshold is kept as it is.
TEST_F(SettingsTest, ThresholdIsTakenAsReadZeroIncluded) {
  PutThreshold(0);
  Read();
  EXPECT_EQ(threshold, 0u);
  EXPECT_EQ(interval, 120u) << "no interval value in an existing key";
  PutThreshold(4096);
  Read();
  EXPECT_EQ(threshold, 4096u);
}

TEST_F(SettingsTest, StringsAndWideDataFollowTheFourByteRule) {
  // "5" with its terminator is exactly 4 bytes: 53 minutes.
  registry.PutString(reg::kLocalMachine, kSettingsKey, u"CheckEveryMinutes", u"5");
  // A 64-bit threshold does not fit: 10 MB.
  std::uint64_t big = 3;
  registry.Put(reg::kLocalMachine, kSettingsKey, u"FreePoolSpaceThresholdMB", reg::kQword, &big, 8);
  Read();
  // The value's registry type plays no part, only its size: the 4-byte string reads as 53, and 53
  // × 60 = 3180 seconds.
  EXPECT_EQ(interval, 53u * 60u);
  EXPECT_EQ(threshold, 10u);
  registry.PutString(reg::kLocalMachine, kSettingsKey, u"CheckEveryMinutes", u"10");
  Read();
  EXPECT_EQ(interval, 120u) << "a two-character string is 6 bytes: unreadable";
}

TEST_F(SettingsTest, ShortDataIsALittleEndianNumberAndEmptyDataIsUnreadable) {
  std::uint8_t one[1] = {3};
  registry.Put(reg::kLocalMachine, kSettingsKey, u"CheckEveryMinutes", reg::kBinary, one, 1);
  std::uint8_t two[2] = {0x2C, 0x01};  // 300
  registry.Put(reg::kLocalMachine, kSettingsKey, u"FreePoolSpaceThresholdMB", reg::kBinary, two, 2);
  // One byte {3} reads as 3 minutes, so 180 seconds; the two bytes read little-endian as 0x012C.
  Read();
  EXPECT_EQ(interval, 180u);
  EXPECT_EQ(threshold, 300u);
  // Zero-length data counts as unreadable, so the interval falls back to 120 and the threshold to
  // 10 rather than to 0.
  registry.Put(reg::kLocalMachine, kSettingsKey, u"CheckEveryMinutes", reg::kDword, nullptr, 0);
  registry.Put(reg::kLocalMachine, kSettingsKey, u"FreePoolSpaceThresholdMB", reg::kDword, nullptr, 0);
  Read();
  EXPECT_EQ(interval, 120u);
  EXPECT_EQ(threshold, 10u) << "an empty threshold must not turn the check off";
}

// The reader queries the interval before the threshold. The first failing query hits the interval
// (120, with 50 kept), and the second hits the threshold (10, with 3 minutes kept). A failed open
// gives the no-key defaults.
TEST_F(SettingsTest, FailingCallsTakeTheirFallbacks) {
  PutMinutes(3);
  PutThreshold(50);
  registry.faults().FailNext(sim::SimRegistry::Op::Open, err::kAccessDenied);
  Read();
  EXPECT_EQ(interval, 60u);
  EXPECT_EQ(threshold, 10u);
  registry.faults().FailNext(sim::SimRegistry::Op::Query, 1450);
  Read();
  EXPECT_EQ(interval, 120u);
  EXPECT_EQ(threshold, 50u);
  registry.faults().FailNth(sim::SimRegistry::Op::Query, 2, 1450);
  Read();
  EXPECT_EQ(interval, 180u);
  EXPECT_EQ(threshold, 10u);
}

// The early-warning level and the fill-rate horizon: their defaults follow
// the threshold, and they read by the same rules as the other two.
TEST_F(SettingsTest, TheWarningSettingsTakeTheirDefaultsAndTheSameRules) {
  // Each row sets up the registry through `world` and gives the warning level and hours expected
  // after the read.
  struct Row {
    const char* name;
    std::function<void()> world;
    std::uint32_t level, hours;
  };
  // Eight bytes holding 1 would read as 1 if accepted, so getting the defaults shows that the size
  // rule rejects them.
  const std::uint8_t eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  // The level rows fit twice the threshold, at least 1024, clamped to 0xFFFFFFFF: 100 gives 1024,
  // 3000 gives 6000, and 0xF0000000 doubled no longer fits in 32 bits. Hours stay 24 unless
  // stored.
  const Row rows[] = {
      {"no key", [] {}, 1024, 24},
      {"small threshold", [&] { PutThreshold(100); }, 1024, 24},
      {"large threshold", [&] { PutThreshold(3000); }, 6000, 24},
      {"huge threshold", [&] { PutThreshold(0xF0000000u); }, 0xFFFFFFFFu, 24},
      {"both set, zero",
       [&] {
         // Zeros are kept for both warning values, as they are for the threshold.
         registry.PutDword(reg::kLocalMachine, kSettingsKey, u"WarnPoolSpaceThresholdMB", 0);
         registry.PutDword(reg::kLocalMachine, kSettingsKey, u"WarnHoursBeforeShutdown", 0);
       },
       0, 0},
      {"both set",
       [&] {
         registry.PutDword(reg::kLocalMachine, kSettingsKey, u"WarnPoolSpaceThresholdMB", 5000);
         registry.PutDword(reg::kLocalMachine, kSettingsKey, u"WarnHoursBeforeShutdown", 48);
       },
       5000, 48},
      {"eight bytes are unreadable",
       [&] {
         registry.Put(reg::kLocalMachine, kSettingsKey, u"WarnPoolSpaceThresholdMB", reg::kQword, eight, 8);
         registry.Put(reg::kLocalMachine, kSettingsKey, u"WarnHoursBeforeShutdown", reg::kQword, eight, 8);
       },
       1024, 24},
      {"failing reads",
       [&] {
         registry.PutDword(reg::kLocalMachine, kSettingsKey, u"WarnPoolSpaceThresholdMB", 5000);
         registry.PutDword(reg::kLocalMachine, kSettingsKey, u"WarnHoursBeforeShutdown", 48);
         // With both warning values stored, failing the third and fourth queries (the ones after
         // the interval and the threshold) leaves the defaults 1024 and 24.
         registry.faults().FailNth(sim::SimRegistry::Op::Query, 3, 1450);
         registry.faults().FailNth(sim::SimRegistry::Op::Query, 4, 1450);
       },
       1024, 24},
  };
  for (const Row& row : rows) {
    // The whole key is removed before each row, so no value from the previous row carries over.
    registry.RemoveTree(reg::kLocalMachine, kSettingsKey);
    row.world();
    MonitorSettings s;
    (void)ReadMonitorSettings(registry, &s);
    EXPECT_EQ(s.warnLevelMB, row.level) << row.name;
    EXPECT_EQ(s.warnHours, row.hours) << row.name;
  }
}

}  // namespace
}  // namespace talv
