// The monitor window and its check cycle: creation, the timer, the letters
// visited, the warnings and the one shutdown per cycle, and the busy flag.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "monitor/settings.h"
#include "tests/doubles/exchange_locations.h"
#include "tests/unit/monitor_world.h"
#include "tests/unit/perf_data.h"

namespace talv::test {
namespace {

// This prefix is joined with each location's subkey from kExchangeLocations to form the registry
// key that SetLocations writes to.
const std::u16string kServices = u"System\\CurrentControlSet\\Services\\";

// The fixture adds helpers for registry settings, window creation and timer ticks to MonitorWorld.
// Create must run before Tick.
class StoreDiskMonitorTest : public MonitorWorld {
 protected:
  // Writes the given paths into the first Exchange location values, in
  // the order the monitor reads them.
  void SetLocations(const std::vector<std::u16string>& paths) {
    // i walks kExchangeLocations in step with paths. A list longer than the table fails the
    // assertion, which returns only from this helper.
    std::size_t i = 0;
    for (const std::u16string& p : paths) {
      ASSERT_LT(i, std::size(kExchangeLocations));
      sim.registry.PutString(reg::kLocalMachine, kServices + kExchangeLocations[i].first,
                           kExchangeLocations[i].second, p);
      ++i;
    }
  }
  void SetMinutes(std::uint32_t minutes) {
    // The monitor turns minutes into seconds at creation: 5 minutes gives an interval of 300 s and
    // a timer period of 300000 ms.
    sim.registry.PutDword(reg::kLocalMachine, kSettingsKey, u"CheckEveryMinutes", minutes);
  }
  void Create() {
    // Creation must succeed and yield a nonzero handle; hwnd is kept for timer queries and for
    // dispatching messages directly.
    ASSERT_EQ(monitor->Create(CStoreDiskMonitor::DefaultCreateParams(sim.windowing)), 0u);
    hwnd = monitor->GetSafeHwnd();
    ASSERT_NE(hwnd, 0u);
  }
  // Takes the next message from the loop (the clock moves on to the
  // timer) and dispatches it.
  void Tick() {
    WindowMessage m;
    // Any message other than the timer fails the test, so a tick can never dispatch something else
    // by accident.
    ASSERT_EQ(sim.windowing.GetMessage(&m), 1);
    ASSERT_EQ(m.message, wm::kTimer);
    sim.windowing.DispatchMessage(m);
  }
  void TearDown() override {
    // A window that still exists is destroyed before the base teardown, so its timer is killed.
    // Tests that destroyed it themselves have a handle of 0 and are skipped.
    if (monitor && monitor->GetSafeHwnd() != 0) monitor->DestroyWindow();
    MonitorWorld::TearDown();
  }
  WindowHandle hwnd = 0;
};

TEST_F(StoreDiskMonitorTest, TheWindowIsAHiddenStaticChildOfTheDesktop) {
  Create();
  auto info = sim.windowing.Info(hwnd);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->className, u"STATIC");
  EXPECT_EQ(info->title, u"TALVWardstone");
  EXPECT_EQ(info->style, wm::kStyleChild);  // not visible
  EXPECT_EQ(info->exStyle, 0u);
  // The window sits at -1,-1 with a size of 1x1, has child id 1, and its parent is the desktop.
  EXPECT_EQ(info->x, -1);
  EXPECT_EQ(info->y, -1);
  EXPECT_EQ(info->width, 1);
  EXPECT_EQ(info->height, 1);
  EXPECT_EQ(info->parent, sim.windowing.DesktopWindow());
  EXPECT_EQ(info->childId, 1u);
}

TEST_F(StoreDiskMonitorTest, CreationReadsOnceStartsTheTimerAndChecksNothingYet) {
  InstallStorage();
  SetMinutes(5);
  sim.registry.PutDword(reg::kLocalMachine, kSettingsKey, u"FreePoolSpaceThresholdMB", 77);
  SetLocations({u"E:\\db"});
  AddPool(u"P1", 0, u"E");
  RunExchange();
  Create();
  // 5 minutes becomes 300 s and a timer period of 300000 ms. The threshold comes from
  // FreePoolSpaceThresholdMB, and creation makes no storage call.
  EXPECT_EQ(monitor->m_nCheckIntervalSec, 300u);
  EXPECT_EQ(monitor->m_nThresholdMB, 77u);
  EXPECT_EQ(monitor->m_nTimerId, 1u);
  EXPECT_EQ(sim.windowing.TimerPeriod(hwnd, 1), 300000u);
  EXPECT_TRUE(storage.calls.empty());
  ExpectNothingOpen();
  // A later change in the registry is not seen by the running monitor.
  SetLocations({u"F:\\db"});
  sim.registry.PutDword(reg::kLocalMachine, kSettingsKey, u"FreePoolSpaceThresholdMB", 1);
  Tick();
  // The first tick lands exactly on the first timer period. Its events come in order: the low
  // warning, the watch report, then kStarts and kDone.
  EXPECT_EQ(sim.clock.NowMs(), 300000u);
  EXPECT_EQ(Events(), (std::vector<std::u16string>{Low(u"P1", u"E", u"77"),
                                                   Watch(true, u"E: pool 'P1', 0 MB free", 77, 300),
                                                   kStarts, kDone}));
}

TEST_F(StoreDiskMonitorTest, LongIntervalsAreHeldToTheLongestTimerPeriod) {
  // 4294980 s times 1000 is 4294980000 ms, which is more than 4294967295, so the period is held at
  // 0x7FFFFFFF.
  SetMinutes(71583);  // 4294980 s, more milliseconds than 32 bits hold
  Create();
  EXPECT_EQ(monitor->m_nCheckIntervalSec, 4294980u);
  EXPECT_EQ(sim.windowing.TimerPeriod(hwnd, 1), 0x7FFFFFFFu);
}

TEST_F(StoreDiskMonitorTest, ATimerThatCannotStartMeansNoCycleAndNoReport) {
  // When SetTimer fails, the timer id stays 0, no timer exists, and no event is written.
  sim.windowing.faults().FailNext(sim::SimWindowing::Op::SetTimer, err::kInvalidWindowHandle);
  Create();
  EXPECT_EQ(monitor->m_nTimerId, 0u);
  EXPECT_EQ(sim.windowing.TimerCount(), 0u);
  EXPECT_TRUE(sim.eventLog.Events().empty());
}

TEST_F(StoreDiskMonitorTest, DestroyingTheWindowStopsTheTimer) {
  Create();
  EXPECT_EQ(sim.windowing.TimerCount(), 1u);
  // KillTimer calls are counted before the window is destroyed, so the single extra call belongs
  // to DestroyWindow.
  auto kills = sim.windowing.faults().Calls(sim::SimWindowing::Op::KillTimer);
  EXPECT_EQ(monitor->DestroyWindow(), 0u);
  EXPECT_EQ(sim.windowing.faults().Calls(sim::SimWindowing::Op::KillTimer), kills + 1);
  EXPECT_EQ(sim.windowing.TimerCount(), 0u);
  EXPECT_EQ(monitor->GetSafeHwnd(), 0u);
}

TEST_F(StoreDiskMonitorTest, DistinctLettersAreVisitedOnceInOrderOfFirstOccurrence) {
  InstallStorage();
  RunExchange();
  // The locations E, F, E, G, F give the letters E, F, G. The pools are added in the order G, F,
  // E, yet the events follow E, F, G, so the order comes from the locations and not from the pool
  // list.
  SetLocations({u"E:\\a", u"F:\\b", u"E:\\c", u"G:\\d", u"F:\\e"});
  AddPool(u"PG", 1, u"G");
  AddPool(u"PF", 1, u"F");
  AddPool(u"PE", 1, u"E");
  Create();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          Low(u"PE", u"E"), Low(u"PF", u"F"), Low(u"PG", u"G"),
                          Watch(true, u"E: pool 'PE', 0 MB free; F: pool 'PF', 0 MB free; "
                                      u"G: pool 'PG', 0 MB free"),
                          kStarts, kDone}));
  // One pool test per letter.
  std::size_t poolInfos = 0;
  // Pool information calls are counted: 3, one for each distinct letter.
  for (const auto& c : storage.calls) poolInfos += c.kind == StorageCall::kInfo && c.type == zv::kPool;
  EXPECT_EQ(poolInfos, 3u);
  ExpectNothingOpen();
}

TEST_F(StoreDiskMonitorTest, LettersDifferingInCaseAreVisitedSeparately) {
  InstallStorage();
  RunExchange();
  // 'e' and 'E' both resolve to pool P1 and each gets its own low warning, but only one stop
  // request is made.
  SetLocations({u"e:\\a", u"E:\\b"});
  AddPool(u"P1", 1, u"E");
  Create();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          Low(u"P1", u"e"), Low(u"P1", u"E"),
                          Watch(true, u"e: pool 'P1', 0 MB free; E: pool 'P1', 0 MB free"), kStarts,
                          kDone}));
  EXPECT_EQ(sim.scm.StopRequests().size(), 1u);
}

TEST_F(StoreDiskMonitorTest, ALocationWithoutLetterIsNeverMatchedToADisk) {
  InstallStorage();
  RunExchange();
  // A UNC path, a path starting with a variable, and a relative path yield no drive letter, so no
  // storage call is made and no stop is requested.
  SetLocations({u"\\\\server\\share\\db", u"%ExchangeRoot%\\logs", u"relative\\dir"});
  // A low pool whose disk is mounted under no letter holds no Exchange data.
  AddPool(u"Unlettered", 1, std::u16string(1, u'\0'));
  Create();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{Watch(false, u"a location without a drive letter")}));
  EXPECT_TRUE(sim.scm.StopRequests().empty());
  EXPECT_TRUE(storage.calls.empty());
}

TEST_F(StoreDiskMonitorTest, OnlyTheLowLetterIsReportedAndTheShutdownComesAfterTheLast) {
  InstallStorage();
  RunExchange();
  SetLocations({u"E:\\a", u"F:\\b", u"G:\\c"});
  // The free factor is 2048 units per MB: 1<<20 is 512 MB, above the threshold but below the
  // early-warning level, while 1 rounds down to 0 MB.
  AddPool(u"PE", 1u << 20, u"E");
  AddPool(u"PF", 1, u"F");
  AddPool(u"PG", 1u << 20, u"G");
  // This runs at every pool listing, so it proves that no stop comes before any lookup.
  storage.onList = [&] {
    // Nothing is stopped before the last letter has been looked up.
    EXPECT_TRUE(sim.scm.StopRequests().empty());
  };
  Create();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          Low(u"PF", u"F"),
                          Watch(true, u"E: pool 'PE', 512 MB free; F: pool 'PF', 0 MB free; "
                                      u"G: pool 'PG', 512 MB free"),
                          // The early warnings come before the shutdown, and
                          // never for the pool below the threshold.
                          Early(EarlyEvent::kLevel, u"PE", u"E:", 512),
                          Early(EarlyEvent::kLevel, u"PG", u"G:", 512), kStarts, kDone}));
  // The last storage call is for PG, the last letter, so the stop follows every lookup.
  EXPECT_EQ(storage.calls.back().parent, u"PG");
  EXPECT_EQ(sim.scm.StopRequests().size(), 1u);
  ExpectNothingOpen();
}

TEST_F(StoreDiskMonitorTest, TwoLowPoolsGiveTwoWarningsAndOneShutdown) {
  InstallStorage();
  RunExchange();
  SetLocations({u"E:\\a", u"F:\\b"});
  AddPool(u"PoolOfE", 1, u"E");
  AddPool(u"PF", 1, u"F");
  // With this set, each pool information call keeps the raw bytes of the name buffer, which the
  // check below inspects.
  storage.poolNameBytes = true;
  Create();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          Low(u"PoolOfE", u"E"), Low(u"PF", u"F"),
                          Watch(true, u"E: pool 'PoolOfE', 0 MB free; F: pool 'PF', 0 MB free"),
                          kStarts, kDone}));
  // The name buffer goes back to the library cleared behind its terminator:
  // nothing of the stack, nor of the letter before.
  std::size_t pools = 0;
  for (const StorageCall& c : storage.calls) {
    if (c.kind != StorageCall::kInfo || c.type != zv::kPool) continue;
    ++pools;
    // Names are UTF-16, so the name ends at twice its unit count. For PF this is byte 4; every
    // later byte must be zero, where units of PoolOfE would otherwise remain.
    for (std::size_t i = 2 * c.parent.size(); i < c.parentBytes.size(); ++i)
      EXPECT_EQ(c.parentBytes[i], 0) << "byte " << i;
  }
  EXPECT_EQ(pools, 2u);
}

// Exchange is not running, so the low pool yields only the watch report, with no low warning and
// no shutdown.
TEST_F(StoreDiskMonitorTest, ALowPoolWithExchangeStoppedStillCountsButSaysNothing) {
  InstallStorage();
  SetLocations({u"E:\\a"});
  AddPool(u"PE", 1, u"E");
  Create();
  Tick();
  const std::u16string watch = Watch(true, u"E: pool 'PE', 0 MB free");
  EXPECT_EQ(Events(), (std::vector<std::u16string>{watch}));
  // Exchange started again while the pool is still low: the next tick acts.
  RunExchange();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{watch, Low(u"PE", u"E"), kStarts, kDone}));
  // And the tick after that finds Exchange stopped.
  Tick();
  EXPECT_EQ(Events().size(), 4u);
}

// No location is set. Two ticks give a single watch report because the view did not change, and
// neither the service manager nor the storage library is touched.
TEST_F(StoreDiskMonitorTest, AnEmptyLocationSetDoesNothingOnATick) {
  InstallStorage();
  RunExchange();
  AddPool(u"PE", 1, u"E");
  Create();
  auto managerOpens = sim.scm.faults().Calls(sim::SimServiceManager::Op::OpenManager);
  Tick();
  Tick();
  EXPECT_TRUE(storage.calls.empty());
  EXPECT_EQ(sim.scm.faults().Calls(sim::SimServiceManager::Op::OpenManager), managerOpens);
  EXPECT_EQ(Events(), (std::vector<std::u16string>{Watch(false, u"no Exchange location found")}));
  EXPECT_EQ(sim.libraries.LoadCallCount(u"zvapi.dll"), 0u);
}

TEST_F(StoreDiskMonitorTest, ATickDuringACycleIsDropped) {
  InstallStorage();
  RunExchange();
  SetLocations({u"E:\\a", u"F:\\b"});
  AddPool(u"PE", 1, u"E");
  AddPool(u"PF", 1, u"F");
  Create();
  bool nested = false;
  // The first pool listing dispatches a timer message from inside the cycle. The nested flag makes
  // sure this happens only once; the dispatched tick must add no call and no event while
  // m_bChecking is 1.
  storage.onList = [&] {
    if (nested) return;
    nested = true;
    EXPECT_EQ(monitor->m_bChecking, 1);
    std::size_t calls = storage.calls.size();
    auto events = sim.eventLog.Events().size();
    // A timer message dispatched from within the cycle.
    sim.windowing.DispatchMessage(WindowMessage{hwnd, wm::kTimer, 1, 0});
    EXPECT_EQ(storage.calls.size(), calls);
    EXPECT_EQ(sim.eventLog.Events().size(), events);
    EXPECT_EQ(monitor->m_bChecking, 1);
  };
  Tick();
  EXPECT_TRUE(nested);
  EXPECT_EQ(monitor->m_bChecking, 0);
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          Low(u"PE", u"E"), Low(u"PF", u"F"),
                          Watch(true, u"E: pool 'PE', 0 MB free; F: pool 'PF', 0 MB free"), kStarts,
                          kDone}));
}

// The timer id here is 7, not the monitor's 1, and the cycle still runs.
TEST_F(StoreDiskMonitorTest, AnyTimerIdentifierRunsTheCycle) {
  InstallStorage();
  RunExchange();
  SetLocations({u"E:\\a"});
  AddPool(u"PE", 1, u"E");
  Create();
  sim.windowing.DispatchMessage(WindowMessage{hwnd, wm::kTimer, 7, 0});
  EXPECT_EQ(Events(), (std::vector<std::u16string>{Low(u"PE", u"E"),
                                                   Watch(true, u"E: pool 'PE', 0 MB free"), kStarts,
                                                   kDone}));
}

TEST_F(StoreDiskMonitorTest, LettersWithoutPoolOrInformationAreSkippedAndTriedAgain) {
  InstallStorage();
  RunExchange();
  SetLocations({u"E:\\a", u"F:\\b", u"G:\\c"});
  // E has no pool, PF's information call fails, and only G is low; so the watch report says not
  // all drives are watched, and the shutdown covers G alone.
  FakePool& pf = AddPool(u"PF", 1, u"F");
  pf.infoFails = true;
  AddPool(u"PG", 1, u"G");
  Create();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          Low(u"PG", u"G"),
                          Watch(false, u"E: no TALV virtual disk; F: pool 'PF', free space cannot "
                                       u"be read; G: pool 'PG', 0 MB free"),
                          kStarts, kDone}));
  // Only the new events are compared. Exchange, stopped by the first shutdown, is started again,
  // and PF, the first pool added, can be read again.
  sim.eventLog.ClearEvents();
  storage.pools[0].infoFails = false;
  AddPool(u"PE", 1, u"E");
  RunExchange();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          Low(u"PE", u"E"), Low(u"PF", u"F"), Low(u"PG", u"G"),
                          Watch(true, u"E: pool 'PE', 0 MB free; F: pool 'PF', 0 MB free; "
                                      u"G: pool 'PG', 0 MB free"),
                          kStarts, kDone}));
}

TEST_F(StoreDiskMonitorTest, TheWatchReportIsWrittenFirstAndThenOnlyWhenTheViewChanges) {
  InstallStorage();
  SetLocations({u"E:\\a", u"F:\\b"});
  // 2048 * 500 is 500 MB. No Exchange runs, so no shutdown happens. Tick by tick: the first writes
  // the watch report and two early-level warnings; a change of free space alone writes nothing;
  // each change of view writes one report; and an unchanged view, as in the last tick, writes
  // nothing.
  AddPool(u"PE", 2048 * 500, u"E");
  AddPool(u"PF", 2048 * 300, u"F");
  Create();
  Tick();
  // Other free space, nothing else: nothing is written.
  storage.pools[0].factor1 = 2048 * 20;
  Tick();
  // F's pool cannot be read: written once.
  storage.pools[1].infoFails = true;
  Tick();
  Tick();
  // The library fails the pool listing: another view, with its status.
  storage.poolListStatus = 0x20000008;
  Tick();
  storage.poolListStatus = 0x2000000A;
  Tick();
  // The driver service goes away, then everything is back.
  sim.scm.RemoveService(u"zvdriver");
  Tick();
  sim.scm.InstallService(u"zvdriver", SimStopped());
  storage.poolListStatus = 0;
  storage.pools[1].infoFails = false;
  Tick();
  Tick();
  const char16_t* noAnswer = u"TALV storage software did not answer (status 0x";
  // The status is printed in lowercase hex. PE at 20 MB is still above the 10 MB threshold and
  // gets no second early-level warning.
  EXPECT_EQ(Events(),
            (std::vector<std::u16string>{
                Watch(true, u"E: pool 'PE', 500 MB free; F: pool 'PF', 300 MB free"),
                Early(EarlyEvent::kLevel, u"PE", u"E:", 500),
                Early(EarlyEvent::kLevel, u"PF", u"F:", 300),
                Watch(false, u"E: pool 'PE', 20 MB free; F: pool 'PF', free space cannot be read"),
                Watch(false, u"E: " + std::u16string(noAnswer) + u"20000008); F: " + noAnswer +
                                 u"20000008)"),
                Watch(false, u"E: " + std::u16string(noAnswer) + u"2000000a); F: " + noAnswer +
                                 u"2000000a)"),
                Watch(false, u"E: TALV storage software not found; F: TALV storage software not found"),
                Watch(true, u"E: pool 'PE', 20 MB free; F: pool 'PF', 300 MB free"),
            }));
  ExpectNothingOpen();
}

TEST_F(StoreDiskMonitorTest, AWatchReportTheLogRefusedIsWrittenAgainOnTheNextCycle) {
  InstallStorage();
  SetLocations({u"E:\\a"});
  // 2000 MB is above the early-warning level, so each cycle can write only the watch report.
  AddPool(u"PE", 2048 * 2000, u"E");  // above the early-warning level: the report is the only event
  Create();
  // The log is full at the first cycle, and the source cannot be opened at
  // the second: the same view is written at the third, and then no more.
  sim.eventLog.faults().FailNext(sim::SimEventLog::Op::Report, 1502);  // ERROR_LOG_FILE_FULL
  Tick();
  EXPECT_TRUE(Events().empty());
  sim.eventLog.faults().FailNext(sim::SimEventLog::Op::RegisterSource, err::kAccessDenied);
  Tick();
  EXPECT_TRUE(Events().empty());
  Tick();
  Tick();
  EXPECT_EQ(Events(), (std::vector<std::u16string>{Watch(true, u"E: pool 'PE', 2000 MB free")}));
  ExpectNothingOpen();
}

TEST_F(StoreDiskMonitorTest, APoolNamedWithPercentSignsIsWrittenWithFullwidthOnesIn106And102) {
  InstallStorage();
  RunExchange();
  SetLocations({u"E:\\a", u"F:\\b"});
  // DB%1 has 500 MB and L%% has 5 MB, below the threshold, so L%% gets the low warning. Every '%'
  // comes out as U+FF05.
  AddPool(u"DB%1", 2048 * 500, u"E");
  AddPool(u"L%%", 2048 * 5, u"F");
  Create();
  Tick();
  auto events = Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0], Low(u"L\uFF05\uFF05", u"F"));
  EXPECT_EQ(events[1], Watch(true, u"E: pool 'DB\uFF051', 500 MB free; F: pool 'L\uFF05\uFF05', 5 MB free"));
  for (const auto& e : events) EXPECT_EQ(e.find(u'%'), std::u16string::npos) << "no '%' in any event";
}

TEST_F(StoreDiskMonitorTest, AReportOfFifteenLettersIsWrittenWhole) {
  InstallStorage();
  std::vector<std::u16string> paths;
  std::u16string items;
  for (char16_t l = u'A'; l < u'A' + 15; ++l) {
    paths.push_back(std::u16string(1, l) + u":\\x");
    // Long pool names (their disks' names, six longer, still fit an entry).
    std::u16string pool = std::u16string(25, u'p') + l;
    // Fifteen letters, A to O, each with a 26-unit pool name. The expected 9007199250546688 MB
    // equals (2^32-1)*(2^32-1)/2048 rounded down, a product that needs 64 bits.
    AddPool(pool, 0xFFFFFFFFu, std::u16string(1, l)).factor2 = 0xFFFFFFFFu;
    if (!items.empty()) items += u"; ";
    items += std::u16string(1, l) + u": pool '" + pool + u"', 9007199250546688 MB free";
  }
  SetLocations(paths);
  Create();
  Tick();
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  // No Exchange runs, so the single event is the watch report, longer than 900 units and not cut.
  EXPECT_GT(events[0].size(), 900u);
  EXPECT_EQ(events[0], Watch(true, items));
}

// The cycle asks the storage library exactly what the lookup and the
// free-space test ask, letter after letter.
TEST_F(StoreDiskMonitorTest, TheCycleMakesTheLookupsLibraryCallsAndNoOthers) {
  InstallStorage();
  RunExchange();
  // The letters are E, F, G, e and H; the UNC path has none. The pools are PE, which is fine;
  // PBroken, whose disk listing fails; PF, whose information call fails; PG, on G and Z, whose
  // first disk fails; and PG2 on G.
  SetLocations({u"E:\\a", u"F:\\b", u"G:\\c", u"e:\\d", u"H:\\e", u"\\\\unc\\f"});
  AddPool(u"PE", 2048 * 500, u"E");
  FakePool& broken = AddPool(u"PBroken", 1, u"X");
  broken.diskListStatus = 0x20000009;
  AddPool(u"PF", 1, u"F").infoFails = true;
  AddPool(u"PG", 1, u"GZ").disks[0].infoFails = true;
  AddPool(u"PG2", 1, u"G");
  Create();
  // This calls the two lookup methods directly, letter by letter, and records the calls they
  // cause. That record is taken before the tick and then cleared, so the tick's own calls are
  // compared against it.
  auto byContract = [&] {
    // What each letter costs through the two operations' own contracts.
    const char16_t letters[] = {u'E', u'F', u'G', u'e', u'H', 0};
    for (char16_t l : letters) {
      char16_t name[CStoreDiskMonitor::kPoolNameUnits] = {};
      if (monitor->FindPoolForDrive(l, name)) (void)monitor->IsPoolBelowThreshold(name);
    }
    return storage.calls;
  };
  const std::vector<StorageCall> expected = byContract();
  storage.calls.clear();
  Tick();
  ASSERT_EQ(storage.calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const StorageCall& a = storage.calls[i];
    const StorageCall& b = expected[i];
    // Only kind, parent, type, input size and subject are compared.
    EXPECT_EQ(a.kind, b.kind) << i;
    EXPECT_EQ(a.parent, b.parent) << i;
    EXPECT_EQ(a.type, b.type) << i;
    EXPECT_EQ(a.sizeIn, b.sizeIn) << i;
    EXPECT_EQ(a.subject, b.subject) << i;
  }
  // More than 20 calls makes sure the comparison covers a real sequence.
  EXPECT_GT(expected.size(), 20u);
}

// Recorded by the test below on the monitor as it was before the early
// warnings and the published state (TALV_PRINT_RECORDING=1 prints it).
const std::vector<std::string> kRecordedCalls = {
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "I PE 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "L PX 1 66 ",
      "L PG 1 66 ",
      "L PG 1 132 ",
      "I PG 1 352 PG-diska",
      "I PG 1 352 PG-diskb",
      "I PG 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "L PX 1 66 ",
      "L PG 1 66 ",
      "L PG 1 132 ",
      "I PG 1 352 PG-diska",
      "I PG 1 352 PG-diskb",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "I PE 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "L PX 1 66 ",
      "L PG 1 66 ",
      "L PG 1 132 ",
      "I PG 1 352 PG-diska",
      "I PG 1 352 PG-diskb",
      "I PG 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "L PX 1 66 ",
      "L PG 1 66 ",
      "L PG 1 132 ",
      "I PG 1 352 PG-diska",
      "I PG 1 352 PG-diskb",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "I PE 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "L PX 1 66 ",
      "L PG 1 66 ",
      "L PG 1 132 ",
      "I PG 1 352 PG-diska",
      "I PG 1 352 PG-diskb",
      "I PG 2 352 ",
      "L  2 66 ",
      "L  2 198 ",
      "L PE 1 66 ",
      "L PE 1 132 ",
      "I PE 1 352 PE-diska",
      "I PE 1 352 PE-diskb",
      "L PX 1 66 ",
      "L PG 1 66 ",
      "L PG 1 132 ",
      "I PG 1 352 PG-diska",
      "I PG 1 352 PG-diskb",
};
// The storage library's calls of three cycles over a filling pool, as the
// monitor made them before it kept any history: the early warnings and the
// published state add no call and change no order.
TEST_F(StoreDiskMonitorTest, TheCyclesCallTheStorageLibraryAsRecorded) {
  InstallStorage();
  RunExchange();
  SetLocations({u"E:\\a", u"F:\\b", u"G:\\c", u"H:\\d"});
  // PE covers E and F with 1500 MB; PX's disk listing fails; PG's first disk, on Z, cannot be
  // read. Over the three ticks PE drops to 1200, 900 and 600 MB, and PG's information call fails
  // only on the second tick.
  AddPool(u"PE", 2048 * 1500, u"EF");
  AddPool(u"PX", 1, u"X").diskListStatus = 0x20000009;
  AddPool(u"PG", 2048 * 900, u"ZG").disks[0].infoFails = true;
  // Publishing is on before Create, so the recorded calls include cycles that publish their state.
  monitor->PublishStatus();
  Create();
  std::vector<std::string> calls;
  for (int t = 0; t < 3; ++t) {
    storage.pools[0].factor1 -= 2048 * 300;
    storage.pools[2].infoFails = t == 1;
    Tick();
  }
  for (const StorageCall& c : storage.calls) {
    // Each line is L or I, then the parent, type, input size and subject. Units are cast to char,
    // which keeps these ASCII names as they are.
    std::string line = c.kind == StorageCall::kList ? "L " : "I ";
    for (char16_t u : c.parent) line += static_cast<char>(u);
    line += " " + std::to_string(c.type) + " " + std::to_string(c.sizeIn) + " ";
    for (char16_t u : c.subject) line += static_cast<char>(u);
    calls.push_back(line);
  }
  // With the variable set, the lines are printed in the same form as kRecordedCalls, so the table
  // can be refreshed.
  if (std::getenv("TALV_PRINT_RECORDING") != nullptr)
    for (const auto& l : calls) std::printf("      \"%s\",\n", l.c_str());
  EXPECT_EQ(calls, kRecordedCalls);
}

// The published state: written at creation and after every cycle into a
// volatile key, read back as written, bounded; a key that cannot be written
// changes neither the events nor the storage library's calls.
TEST_F(StoreDiskMonitorTest, TheStateIsPublishedEachCycleAndAFailingWriteChangesNothingElse) {
  struct Run {
    std::vector<std::u16string> events;
    std::vector<std::u16string> calls;
  };
  // Each run builds a new monitor with publishing on, and clears events, calls, pools, the status
  // key and registry faults, so the two runs start from the same state.
  auto run = [&](bool failing) -> Run {
    if (monitor->GetSafeHwnd() != 0) monitor->DestroyWindow();
    monitor = std::make_unique<CStoreDiskMonitor>(platform, reporter, cluster);
    monitor->PublishStatus();
    sim.eventLog.ClearEvents();
    storage.calls.clear();
    storage.pools.clear();
    sim.registry.RemoveTree(reg::kLocalMachine, kStatusKey);
    sim.registry.faults().Clear();
    if (failing) {
      // In the failing run, creating and deleting keys always fail with access denied.
      sim.registry.faults().FailAlways(sim::SimRegistry::Op::Create, err::kAccessDenied);
      sim.registry.faults().FailAlways(sim::SimRegistry::Op::DeleteKey, err::kAccessDenied);
    }
    InstallStorage();
    AddPool(u"PE", 2048 * 1500, u"EF");
    AddPool(u"PG", 2048 * 5000, u"G");
    SetLocations({u"E:\\a", u"F:\\b", u"G:\\c"});
    Create();
    GuardStatus s;
    if (!failing) {
      EXPECT_TRUE(sim.registry.IsVolatile(reg::kLocalMachine, kStatusKey));
      EXPECT_EQ(ReadGuardStatus(sim.registry, &s), 0u);
      // At creation no cycle has ended and no pool is known yet, but the start time is already
      // written.
      EXPECT_EQ(s.lastCycleEnded, 0u);
      EXPECT_EQ(s.serviceStarted, sim.system.SystemTimeUtc());
      EXPECT_EQ(s.poolCount, 0u);
    }
    for (int t = 0; t < 3; ++t) {
      storage.pools[0].factor1 -= 2048 * 300;
      Tick();
      if (failing) continue;
      EXPECT_EQ(ReadGuardStatus(sim.registry, &s), 0u);
      EXPECT_EQ(s.lastCycleEnded, sim.system.SystemTimeUtc());
      EXPECT_EQ(s.checkIntervalSec, 60u);
      EXPECT_EQ(s.warnLevelMB, 1024u);
      EXPECT_EQ(s.poolCount, 2u);
      EXPECT_EQ(std::u16string(s.pools[0].pool), u"PE");
      EXPECT_EQ(std::u16string(s.pools[0].letters), u"EF");
      // PE drops 300 MB per tick: 1200, 900, 600, which is 1500 minus 300 times (t+1).
      EXPECT_EQ(s.pools[0].freeMB, 1500u - 300u * static_cast<unsigned>(t + 1));
      // The below-level flag is set only from t=1, when 900 MB is under the 1024 MB level; PG at
      // 5000 MB never has a flag.
      EXPECT_EQ(s.pools[0].flags & PoolStatus::kBelowLevel, t == 0 ? 0u : PoolStatus::kBelowLevel);
      EXPECT_EQ(s.pools[1].flags, 0u);
      std::uint32_t type = 0;
      std::vector<std::uint8_t> pools;
      EXPECT_TRUE(sim.registry.Get(reg::kLocalMachine, kStatusKey, u"Pools", &type, &pools));
      // The Pools value holds two fixed-size records, one for each pool.
      EXPECT_EQ(pools.size(), 2u * kPoolRecordBytes);
    }
    ExpectNothingOpen();
    Run r{Events(), {}};
    for (const StorageCall& c : storage.calls) r.calls.push_back(c.parent + u"|" + c.subject);
    // Faults are cleared before returning, so the next run and the rest of the test do not inherit
    // FailAlways.
    sim.registry.faults().Clear();
    return r;
  };
  const Run published = run(false);
  const Run failing = run(true);
  // The key was removed at the start of the failing run and could not be created again.
  EXPECT_FALSE(sim.registry.HasKey(reg::kLocalMachine, kStatusKey));
  EXPECT_EQ(failing.events, published.events);
  EXPECT_EQ(failing.calls, published.calls);
  // The two events are the watch report and one early-level warning, when PE falls to 900 MB.
  EXPECT_EQ(published.events.size(), 2u);  // the watch report and one 108
  // The key is bounded: fifteen pools at most, whatever the monitor holds.
  GuardStatus full;
  // A count of 40 is larger than the record array; EncodePools writes only kPools records.
  full.poolCount = 40;
  std::uint8_t bytes[GuardStatus::kPools * kPoolRecordBytes];
  EXPECT_EQ(EncodePools(full, bytes), GuardStatus::kPools * kPoolRecordBytes);
}

// One pool's free space, tick by tick (nullopt: its information call fails).
using Trace = std::function<std::optional<std::uint32_t>(int tick)>;
// A pool's letters each become one location. Its free space is taken from the trace before every
// tick.
struct TracePool {
  std::u16string name, letters;
  Trace freeMB;
};
// An empty levelMB or hours leaves that registry value unset, so the monitor's default applies.
// The events must match exactly, ticks included.
struct TraceRow {
  const char* name;
  std::uint32_t minutes;  // CheckEveryMinutes
  std::optional<std::uint32_t> levelMB, hours;
  bool exchange;          // Exchange runs
  int ticks;
  std::vector<TracePool> pools;
  // Every event but the watch report, with the tick it appears in.
  std::vector<std::pair<int, std::u16string>> events;
};

// The early warnings over free-space traces: each row's exact events and the
// tick each appears in, the watch report left out.
TEST_F(StoreDiskMonitorTest, EarlyWarningsFollowTheTracesTickByTick) {
  using E = EarlyEvent;
  auto fill = [](std::uint32_t from, std::uint32_t perTick) -> Trace {
    return [=](int t) -> std::optional<std::uint32_t> {
      // Free space is from minus perTick*t, worked out in 64 bits and never below 0. For example,
      // fill(5000, 100) gives 1700 at tick 33, 1000 at tick 40 and 0 at tick 50.
      const std::uint64_t used = std::uint64_t{perTick} * static_cast<std::uint64_t>(t);
      return used >= from ? 0u : static_cast<std::uint32_t>(from - used);
    };
  };
  // In the first row, 100 MB per one-minute tick is 6000.0 MB per hour, and (1700-10)/6000 rounds
  // to 0.3. In the 2-minute row, 10 MB per tick is 300.0 MB per hour, and (2820-10)/300 rounds to
  // 9.4.
  const TraceRow rows[] = {
      {"a fill down to the threshold, 1-minute checks: 109 after 33 minutes, then 108, then 102 to 105",
       1, {}, {}, true, 55, {{u"PE", u"E", fill(5000, 100)}},
       {{33, Early(E::kRate, u"PE", u"E:", 1700, u"6000.0", u"0.3")},
        {40, Early(E::kLevel, u"PE", u"E:", 1000)},
        {50, Low(u"PE", u"E")}, {50, kStarts}, {50, kDone}}},
      {"a slow fill, 2-minute checks: 109 after 36 minutes", 2, {}, {}, false, 20,
       {{u"PE", u"E", fill(3000, 10)}},
       {{18, Early(E::kRate, u"PE", u"E:", 2820, u"300.0", u"9.4")}}},
      {"a fill too slow for the horizon", 1, {}, {}, false, 90, {{u"PE", u"E", fill(5000, 1)}}, {}},
      {"hourly checks and a 4-hour horizon: rate warnings off", 60, {}, 4, false, 9,
       {{u"PE", u"E", fill(5000, 500)}}, {{8, Early(E::kLevel, u"PE", u"E:", 1000)}}},
      {"a two-minute burst freed again", 1, {}, {}, false, 80,
       {{u"PE", u"E", [](int t) -> std::optional<std::uint32_t> { return t == 40 || t == 41 ? 3000 : 5000; }}},
       {}},
      {"a saw-tooth of clean-ups", 1, {}, {}, false, 120,
       {{u"PE", u"E", [](int t) -> std::optional<std::uint32_t> { return 3000 - 50 * (t % 10); }}}, {}},
      {"one MB either side of the level for 100 ticks: one 108", 1, {}, {}, false, 100,
       {{u"PE", u"E", [](int t) -> std::optional<std::uint32_t> { return t % 2 ? 1025 : 1023; }}},
       {{2, Early(E::kLevel, u"PE", u"E:", 1023)}}},
      {"recovery: one 110", 1, {}, {}, false, 30,
       {{u"PE", u"E", [](int t) -> std::optional<std::uint32_t> { return t <= 10 ? 900 : 2000; }}},
       {{1, Early(E::kLevel, u"PE", u"E:", 900)}, {11, Early(E::kNormal, u"PE", u"E:", 2000)}}},
      {"too few samples after a start: no 109", 1, 0, {}, false, 32,
       {{u"PE", u"E", fill(3000, 30)}}, {}},
      {"information calls that fail leave gaps", 1, {}, {}, false, 36,
       {{u"PE", u"E", [](int t) -> std::optional<std::uint32_t> {
          // An empty value makes the pool's information call fail at ticks 10 to 14 and at tick
          // 32.
          if ((t >= 10 && t <= 14) || t == 32) return std::nullopt;
          return 5000 - 100 * t;
        }}},
       {{34, Early(E::kRate, u"PE", u"E:", 1600, u"6000.0", u"0.3")}}},
      {"a pool behind two letters: one event naming both", 1, {}, {}, false, 3,
       {{u"PE", u"EF", [](int) -> std::optional<std::uint32_t> { return 900; }}},
       {{1, Early(E::kLevel, u"PE", u"E: and F:", 900)}}},
  };
  for (const TraceRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row rebuilds the monitor and clears events, pools, settings and the Exchange services,
    // so no history passes from one row to the next.
    if (monitor->GetSafeHwnd() != 0) monitor->DestroyWindow();
    monitor = std::make_unique<CStoreDiskMonitor>(platform, reporter, cluster);
    sim.eventLog.ClearEvents();
    storage.pools.clear();
    sim.registry.RemoveTree(reg::kLocalMachine, kSettingsKey);
    for (const char16_t* s : CStoreDiskMonitor::kExchangeServiceOrder) sim.scm.RemoveService(s);
    if (row.exchange) RunExchange();
    InstallStorage();
    SetMinutes(row.minutes);
    if (row.levelMB) sim.registry.PutDword(reg::kLocalMachine, kSettingsKey, u"WarnPoolSpaceThresholdMB", *row.levelMB);
    if (row.hours) sim.registry.PutDword(reg::kLocalMachine, kSettingsKey, u"WarnHoursBeforeShutdown", *row.hours);
    std::vector<std::u16string> paths;
    for (const TracePool& p : row.pools) {
      // Pools start at 0 MB; each tick writes the trace's value as MB times 2048 just before the
      // tick.
      AddPool(p.name, 0, p.letters);
      for (char16_t l : p.letters) paths.push_back(std::u16string(1, l) + u":\\x");
    }
    SetLocations(paths);
    Create();
    std::vector<std::pair<int, std::u16string>> seen;
    for (int t = 1; t <= row.ticks; ++t) {
      for (std::size_t i = 0; i < row.pools.size(); ++i) {
        const auto mb = row.pools[i].freeMB(t);
        storage.pools[i].infoFails = !mb;
        storage.pools[i].factor1 = mb.value_or(0) * 2048;
      }
      const std::size_t before = sim.eventLog.Events().size();
      Tick();
      const auto all = Events();
      // Events containing 'Exchange drive' are dropped, and every other new event is kept with its
      // tick.
      for (std::size_t i = before; i < all.size(); ++i)
        if (all[i].find(u"Exchange drive") == std::u16string::npos) seen.emplace_back(t, all[i]);
    }
    EXPECT_EQ(seen, row.events);
    ExpectNothingOpen();
  }
}

// The first line's performance data, read back by a strict reader of the
// plugin format: free MB with the level and the threshold as ranges, the
// service's rates, unique quoted labels, and never more than 1024 bytes.
TEST_F(StoreDiskMonitorTest, ThePerformanceDataReadsBackStrictlyAndTheFirstLineFits) {
  // leftOut is the number of performance entries expected to be dropped so the first line fits.
  struct Row {
    const char* name;
    std::vector<std::u16string> pools;  // one letter each, from A
    bool rates;
    std::u16string perf;  // empty: only the bounds are checked
    std::size_t leftOut;
  };
  // 29 'p's plus a quote and an equals sign make 31 units; the letter added below brings each name
  // to 32.
  const std::u16string longName = std::u16string(29, u'p') + u"'=";
  std::vector<std::u16string> fifteen;
  for (char16_t c = u'a'; c < u'a' + 15; ++c) fifteen.push_back(longName + c);
  const Row rows[] = {
      {"one pool and its rate", {u"P1"}, true, u"'P1'=812MB;1024:;10:;0; 'P1 MB/h'=250.0", 0},
      {"one pool, no service", {u"P1"}, false, u"'P1'=812MB;1024:;10:;0;", 0},
      {"a pool named like another's rate", {u"P1 MB/h", u"P1"}, true,
       u"'P1 MB/h'=812MB;1024:;10:;0; 'P1 MB/h MB/h'=250.0 'P1'=812MB;1024:;10:;0; 'P1 MB/h #2'=250.0", 0},
      {"fifteen long names with quotes and equals signs", fifteen, true, u"", 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim.registry.RemoveTree(reg::kLocalMachine, kStatusKey);
    sim.scm.RemoveService(u"TALVMON");
    storage.pools.clear();
    sim.console.Clear();
    monitor = std::make_unique<CStoreDiskMonitor>(platform, reporter, cluster);
    InstallStorage();
    std::vector<std::u16string> paths;
    GuardStatus g;
    // The status gives every pool 2500 tenths, which is 250.0 MB per hour, next to threshold 10,
    // level 1024 and horizon 24.
    g.serviceStarted = g.lastCycleEnded = sim.system.SystemTimeUtc();
    g.checkIntervalSec = 60;
    g.thresholdMB = 10;
    g.warnLevelMB = 1024;
    g.warnHours = 24;
    for (std::size_t i = 0; i < row.pools.size(); ++i) {
      const char16_t letter = static_cast<char16_t>(u'A' + i);
      // Short disk names: the pool's may take all 32 characters.
      AddPool(row.pools[i], 2048 * 812, std::u16string(1, letter)).disks[0].name = u"d";
      paths.push_back(std::u16string(1, letter) + u":\\x");
      PoolStatus& p = g.pools[g.poolCount++];
      std::copy(row.pools[i].begin(), row.pools[i].end(), p.pool);
      p.tenthsMBPerHour = 2500;
      p.flags = PoolStatus::kHasRate;
    }
    SetLocations(paths);
    // The status is written only with TALVMON installed and running; without it no rate entries
    // appear.
    if (row.rates) {
      sim.scm.InstallService(u"TALVMON", Running());
      ASSERT_EQ(WriteGuardStatus(sim.registry, g), 0u);
    }
    EXPECT_EQ(monitor->RunCheck(sim.console), 0);
    const std::u16string text = sim.console.Text();
    const std::u16string first = text.substr(0, text.find(u"\r\n"));
    // The performance data is everything after ' | ' on the first line, which ends at the first
    // CRLF.
    const std::size_t bar = first.find(u" | ");
    ASSERT_NE(bar, std::u16string::npos);
    const std::u16string perf = first.substr(bar + 3);
    if (!row.perf.empty()) {
      EXPECT_EQ(perf, row.perf);
    }
    std::vector<PerfEntry> entries;
    std::string why;
    EXPECT_TRUE(ParsePerfData(perf, &entries, &why)) << why;
    EXPECT_LE(Utf8Bytes(first), kCheckFirstLineBytes);
    // Entries kept plus entries dropped equal the pools times two with rates, or times one
    // without. Fifteen pools with rates give 30, so 18 remain after 12 are dropped.
    EXPECT_EQ(entries.size() + row.leftOut, row.pools.size() * (row.rates ? 2 : 1));
    EXPECT_EQ(text.find(u"performance data entries left out") != std::u16string::npos, row.leftOut != 0);
    for (const PerfEntry& e : entries)
      if (e.uom == u"MB") {
        EXPECT_EQ(e.crit, u"10:");
      }
    ExpectNothingOpen();
  }
}

// world sets up the machine for one row. output is the expected text with the performance data
// removed, and after is appended following the early-warning settings.
struct CheckRow {
  const char* name;
  std::function<void()> world;
  int code;
  std::u16string output;
  // After the early warnings' settings: what the running service says.
  std::u16string after = {};
};

TEST_F(StoreDiskMonitorTest, TheCheckPrintsTheViewAndAnswersWithACheckExitCode) {
  const std::u16string settings = u"Threshold 10 MB, checked every 60 seconds.\r\n";
  const std::u16string early =
      u"Early-warning level 1024 MB.\r\nFill-rate warnings 24 hours before the threshold is "
      u"reached.\r\n";
  // The exit codes follow the headers: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
  const CheckRow rows[] = {
      {"ok",
       [this] {
         AddPool(u"PE", 2048 * 812, u"EF");
       },
       0,
       u"TALVMON OK - every Exchange drive is watched, no pool below 10 MB\r\n"
       u"E: pool 'PE', 812 MB free\r\nF: pool 'PE', 812 MB free\r\n" +
           settings + u"would do nothing\r\n"},
      {"warning",
       [this] { AddPool(u"PE", 2048 * 812, u"E"); },
       1,
       u"TALVMON WARNING - 1 of 2 Exchange drives cannot be watched\r\n"
       u"E: pool 'PE', 812 MB free\r\nF: no TALV virtual disk\r\n" +
           settings + u"would do nothing\r\n"},
      {"critical, stand-alone",
       [this] {
         // 2048 is exactly 1 MB, below the 10 MB threshold; with Exchange running, the stand-alone
         // action is a stop service by service.
         AddPool(u"PF", 2048, u"F");
         RunExchange();
       },
       2,
       u"TALVMON CRITICAL - pool below 10 MB for F:\r\n"
       u"E: no TALV virtual disk\r\nF: pool 'PF', 1 MB free\r\n" +
           settings + u"would warn for F:, then stop Exchange service by service, System Attendant last\r\n"},
      {"critical, cluster node",
       [this] {
         AddPool(u"PE", 0, u"EF");
         RunExchange();
         // With the cluster library defined, the action becomes taking the cluster resource
         // offline instead of stopping services.
         DefineClusterLibrary();
       },
       2,
       u"TALVMON CRITICAL - pool below 10 MB for E: and F:\r\n"
       u"E: pool 'PE', 0 MB free\r\nF: pool 'PE', 0 MB free\r\n" +
           settings +
           u"would warn for E: and F:, then take the cluster resource 'Microsoft Exchange System "
           u"Attendant' offline\r\n"},
      {"critical, Exchange stopped",
       [this] { AddPool(u"PE", 0, u"EF"); },
       2,
       u"TALVMON CRITICAL - pool below 10 MB for E: and F:\r\n"
       u"E: pool 'PE', 0 MB free\r\nF: pool 'PE', 0 MB free\r\n" +
           settings + u"would do nothing: Exchange is not running\r\n"},
      {"unknown, no location",
       [this] { sim.registry.RemoveTree(reg::kLocalMachine, kServices + u"MSExchangeIS"); },
       3,
       u"TALVMON UNKNOWN - nothing to check: no Exchange location found\r\n"
       u"no Exchange location found\r\n" +
           settings + u"would do nothing\r\n"},
      {"unknown, no service manager",
       [this] {
         // When the service manager cannot be opened, the check prints its single line and nothing
         // else.
         sim.scm.faults().FailNext(sim::SimServiceManager::Op::OpenManager, err::kAccessDenied);
       },
       3,
       u"TALVMON UNKNOWN - the service manager cannot be opened (error 5): -Check needs an "
       u"administrator\r\n"},
  };
  // 600000000 units of 100 ns are 60 seconds.
  constexpr std::uint64_t kMinute = 600000000;  // FILETIME units
  // The state a running service publishes, its last cycle a minute ago.
  auto published = [this](std::function<void(GuardStatus&)> change) {
    // The service is installed as running, started 60 minutes ago, with its last cycle one minute
    // ago; change then adjusts the state before it is written.
    sim.scm.InstallService(u"TALVMON", Running());
    GuardStatus g;
    const std::uint64_t now = sim.system.SystemTimeUtc();
    g.serviceStarted = now - 60 * kMinute;
    g.lastCycleEnded = now - kMinute;
    g.checkIntervalSec = 60;
    g.thresholdMB = 10;
    g.warnLevelMB = 1024;
    g.warnHours = 24;
    change(g);
    ASSERT_EQ(WriteGuardStatus(sim.registry, g), 0u);
  };
  const std::u16string peItems = u"E: pool 'PE', 812 MB free\r\nF: pool 'PE', 812 MB free\r\n";
  const CheckRow serviceRows[] = {
      {"service stopped, its state left behind",
       [&] {
         AddPool(u"PE", 2048 * 812, u"EF");
         // The service is stopped, so its left-behind state, even with a pool flagged below the
         // level, does not change the CRITICAL verdict.
         published([](GuardStatus& g) {
           g.poolCount = 1;
           g.pools[0].flags = PoolStatus::kBelowLevel;
         });
         sim.scm.RemoveService(u"TALVMON");
         sim.scm.InstallService(u"TALVMON", SimStopped());
       },
       2,
       u"TALVMON CRITICAL - the TALVMON service is not running: nothing guards Exchange\r\n" + peItems +
           settings + u"would do nothing\r\n"},
      {"a low pool before a stopped service",
       [&] {
         AddPool(u"PF", 2048, u"F");
         sim.scm.InstallService(u"TALVMON", SimStopped());
       },
       2,
       u"TALVMON CRITICAL - pool below 10 MB for F:; the TALVMON service is not running: nothing "
       u"guards Exchange\r\nE: no TALV virtual disk\r\nF: pool 'PF', 1 MB free\r\n" +
           settings + u"would do nothing: Exchange is not running\r\n"},
      {"a stale cycle",
       [&] {
         AddPool(u"PE", 2048 * 812, u"EF");
         // The last cycle moves from 1 to 8 minutes ago, more than the 60 s interval allows.
         published([&](GuardStatus& g) { g.lastCycleEnded -= 7 * kMinute; });
       },
       2,
       u"TALVMON CRITICAL - the TALVMON service has ended no check cycle for 8 minutes\r\n" + peItems +
           settings + u"would do nothing\r\n",
       u"The TALVMON service runs: its last check cycle ended 8 minutes ago.\r\n"},
      {"a long shutdown in progress is not stale",
       [&] {
         AddPool(u"PE", 2048 * 812, u"EF");
         published([&](GuardStatus& g) {
           // The last cycle was 181 minutes ago and the shutdown began 30 minutes after it, 151
           // minutes ago. A running shutdown keeps the check at OK.
           g.lastCycleEnded -= 180 * kMinute;
           g.shutdownStarted = g.lastCycleEnded + 30 * kMinute;
         });
       },
       0,
       u"TALVMON OK - every Exchange drive is watched, no pool below 10 MB\r\n" + peItems + settings +
           u"would do nothing\r\n",
       u"The TALVMON service runs: a shutdown of Exchange is in progress, begun 151 minutes ago.\r\n"},
      {"early warnings from the service's state",
       [&] {
         AddPool(u"PE", 2048 * 812, u"EF");
         published([](GuardStatus& g) {
           g.poolCount = 1;
           PoolStatus& p = g.pools[0];
           // copy_n copies three units, so the terminator is copied too. A rate of 2500 tenths and
           // 32 tenths of hours print as 250.0 MB per hour and 3.2 hours.
           std::copy_n(u"PE", 3, p.pool);
           std::copy_n(u"EF", 3, p.letters);
           p.freeMB = 812;
           p.tenthsMBPerHour = 2500;
           p.tenthsHoursLeft = 32;
           p.flags = PoolStatus::kHasRate | PoolStatus::kBelowLevel | PoolStatus::kPredicted;
         });
       },
       1,
       u"TALVMON WARNING - 1 pool(s) below the early-warning level of 1024 MB; 1 pool(s) filling "
       u"toward the shutdown threshold within 24 hours\r\n" + peItems + settings + u"would do nothing\r\n",
       u"The TALVMON service runs: its last check cycle ended 1 minutes ago.\r\n"
       u"pool 'PE' (E: and F:): 812 MB free, below the early-warning level of 1024 MB\r\n"
       u"pool 'PE' (E: and F:): filling at 250.0 MB per hour, at the shutdown threshold in 3.2 hours\r\n"},
      {"settings that differ",
       [&] {
         AddPool(u"PE", 2048 * 812, u"EF");
         // The service's threshold of 20 MB against the registry's 10 MB is reported as a note
         // only; the exit code stays 0.
         published([](GuardStatus& g) { g.thresholdMB = 20; });
       },
       0,
       u"TALVMON OK - every Exchange drive is watched, no pool below 10 MB\r\n" + peItems + settings +
           u"would do nothing\r\n",
       u"The TALVMON service runs: its last check cycle ended 1 minutes ago.\r\n"
       u"The service runs with threshold 20 MB, early-warning level 1024 MB, horizon 24 hours, "
       u"checked every 60 seconds; the registry now says 10 MB, 1024 MB, 24 hours, 60 seconds: a "
       u"restart of TALVMON applies them.\r\n"},
      {"a state that cannot be read",
       [&] {
         AddPool(u"PE", 2048 * 812, u"EF");
         published([](GuardStatus&) {});
         // A string where binary data is expected makes the state unreadable: WARNING.
         sim.registry.PutString(reg::kLocalMachine, kStatusKey, u"Pools", u"not binary");
       },
       1,
       u"TALVMON WARNING - the TALVMON service runs but its state cannot be read\r\n" + peItems + settings +
           u"would do nothing\r\n"},
  };
  std::vector<CheckRow> all(std::begin(rows), std::end(rows));
  all.insert(all.end(), std::begin(serviceRows), std::end(serviceRows));
  for (const CheckRow& row : all) {
    // A fresh machine and monitor per row.
    sim.registry.RemoveTree(reg::kLocalMachine, kServices + u"MSExchangeIS");
    sim.scm.RemoveService(u"MSExchangeIS");
    sim.scm.RemoveService(u"TALVMON");
    sim.registry.RemoveTree(reg::kLocalMachine, kStatusKey);
    storage.pools.clear();
    sim.console.Clear();
    monitor = std::make_unique<CStoreDiskMonitor>(platform, reporter, cluster);
    InstallStorage();
    SetLocations({u"E:\\a", u"F:\\b"});
    row.world();
    EXPECT_EQ(monitor->RunCheck(sim.console), row.code) << row.name;
    // The performance data after " | " on the first line is read elsewhere;
    // the early warnings' settings follow the earlier lines.
    std::u16string text = sim.console.Text();
    // The performance data is cut out only when ' | ' falls on the first line.
    const std::size_t bar = text.find(u" | "), eol = text.find(u"\r\n");
    if (bar < eol) text.erase(bar, eol - bar);
    // Only the service-manager row leaves out the early-warning settings and the after text.
    const bool ran = row.output.find(u"service manager cannot be opened") == std::u16string::npos;
    EXPECT_EQ(text, ran ? row.output + early + row.after : row.output) << row.name;
    // A check writes no event, registers no event source, requests no stop and takes nothing
    // offline.
    EXPECT_TRUE(sim.eventLog.Events().empty()) << row.name;
    EXPECT_EQ(sim.eventLog.faults().Calls(sim::SimEventLog::Op::RegisterSource), 0u) << row.name;
    EXPECT_TRUE(sim.scm.StopRequests().empty()) << row.name;
    EXPECT_EQ(cl.offlineCalls, 0) << row.name;
    ExpectNothingOpen();
  }
}

}  // namespace
}  // namespace talv::test
