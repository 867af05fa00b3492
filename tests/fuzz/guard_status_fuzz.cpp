// Fuzz target for -Check's reader of the service's published state: the
// Status key's values (names, types and data) come from the input. Besides
// the sanitizers' findings, it is a finding when the reader accepts a state
// whose texts are not terminated in their fields, when what -Check makes of
// an accepted state gives a first line over 1024 bytes or performance data
// that a strict reader of the plugin format refuses, or when a key stays
// open.
//
// Input: records until it runs out, each
//   u8 value (n % 9: the eight values of the key, or another name),
//   u8 type, u16 length (little-endian), that many bytes of data.
// A later record for the same value replaces the earlier one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/check_report.h"
#include "monitor/guard_status.h"
#include "platform/sim/sim_registry.h"
#include "tests/unit/perf_data.h"

namespace {

using namespace talv;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
  }
}

constexpr const char16_t* kNames[] = {
    u"ServiceStarted",           u"LastCycleEnded",          u"ShutdownStarted",
    u"CheckIntervalSec",         u"FreePoolSpaceThresholdMB", u"WarnPoolSpaceThresholdMB",
    u"WarnHoursBeforeShutdown",  u"Pools",                   u"Other",
};

bool Terminated(const char16_t* text, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i)
    if (text[i] == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sim::SimRegistry registry;
  registry.PutKey(reg::kLocalMachine, kStatusKey);
  std::size_t at = 0;
  while (at + 4 <= size) {
    const std::uint8_t which = data[at] % 9;
    const std::uint32_t type = data[at + 1];
    std::size_t length = data[at + 2] | (data[at + 3] << 8);
    at += 4;
    if (length > size - at) length = size - at;
    registry.Put(reg::kLocalMachine, kStatusKey, kNames[which], type, data + at, length);
    at += length;
  }

  GuardStatus status;
  const WinError read = ReadGuardStatus(registry, &status);
  Check(registry.OpenKeyCount() == 0, "a key left open");
  if (read != err::kSuccess) return 0;
  Check(status.poolCount <= GuardStatus::kPools, "more pools than the key holds");

  // What -Check makes of it: the service's findings and lines, and the
  // first line with the performance data of every pool the state names.
  ServiceView service;
  service.state = ServiceView::State::kRunning;
  service.status = status;
  service.nowUtc = status.serviceStarted + 0x0123456789ull;
  CheckFindings findings;
  std::u16string lines;
  AddServiceFindings(service, &findings, &lines);
  WatchView view;
  for (std::size_t i = 0; i < status.poolCount; ++i) {
    const PoolStatus& p = status.pools[i];
    Check(Terminated(p.pool, PoolStatus::kNameUnits), "a pool name without its terminator");
    Check(Terminated(p.letters, PoolStatus::kLetterUnits), "letters without their terminator");
    DriveView& d = view.drives[view.count++];
    d.letter = static_cast<char16_t>(u'A' + i);
    d.state = DriveView::State::kPoolFree;
    d.freeMB = p.freeMB;
    for (std::size_t u = 0; u < PoolStatus::kNameUnits; ++u) d.pool[u] = p.pool[u];
  }
  const std::u16string first =
      u"TALVMON CRITICAL - pool below 4294967295 MB for A:, B:, C:, D:, E:, F:, G:, H:, I:, J:, K:, "
      u"L:, M:, N: and O:; " + findings.critical + findings.warning;
  std::size_t leftOut = 0;
  const std::size_t used = Utf8Bytes(first) + 3;
  const std::u16string perf =
      PerformanceData(view, &status, status.warnLevelMB, status.thresholdMB,
                      used < kCheckFirstLineBytes ? kCheckFirstLineBytes - used : 0, &leftOut);
  Check(used + Utf8Bytes(perf) <= kCheckFirstLineBytes || perf.empty(), "first line over 1024 bytes");
  std::vector<test::PerfEntry> entries;
  std::string why;
  const bool parsed = test::ParsePerfData(perf, &entries, &why);
  if (!parsed) std::fprintf(stderr, "%s in: %s\n", why.c_str(), std::string(perf.begin(), perf.end()).c_str());
  Check(parsed, "performance data the plugin format refuses");
  // Drives on pools of the same name are one pool.
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < view.count; ++i) {
    bool earlier = false;
    for (std::size_t j = 0; j < i; ++j)
      earlier = earlier || std::u16string(view.drives[j].pool) == view.drives[i].pool;
    distinct += earlier ? 0 : 1;
  }
  Check(entries.size() + leftOut >= distinct, "a pool neither in the data nor left out");
  return 0;
}
