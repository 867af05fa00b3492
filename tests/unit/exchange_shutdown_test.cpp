// The low-space warning and the stand-alone shutdown of Exchange: which
// services count as running, how each is stopped and waited for, and the
// messages with their texts and event types.
#include <gtest/gtest.h>

#include "tests/unit/monitor_world.h"

namespace talv::test {
namespace {

using Op = sim::SimServiceManager::Op;

// Adds helpers to the shared monitor world for stop requests and service behaviours. The threshold
// is set to 10 MB, which the warning text shows.
class ExchangeShutdownTest : public MonitorWorld {
 protected:
  ExchangeShutdownTest() { monitor->m_nThresholdMB = 10; }
  // Service names in the order their stop requests arrived, including refused ones.
  std::vector<std::u16string> Stopped() const {
    std::vector<std::u16string> out;
    for (const auto& r : sim.scm.StopRequests()) out.push_back(r.service);
    return out;
  }
  // A behaviour that only sets the reported state.
  static sim::ServiceBehaviour State(std::uint32_t state) {
    sim::ServiceBehaviour b;
    b.state = state;
    return b;
  }
  // The service stays stop-pending for 1000 queries, far beyond the 20 polls, so it is never seen
  // stopped. The given hint sets the pause between polls.
  static sim::ServiceBehaviour NeverStops(std::uint32_t waitHint) {
    sim::ServiceBehaviour b;
    b.waitHint = waitHint;
    b.stopPendingQueries = 1000;
    return b;
  }
};

// Whether nothing is installed or everything is stopped, Exchange counts as not running. The
// warning then writes no event and the shutdown returns 0 without any stop request.
TEST_F(ExchangeShutdownTest, ExchangeNotRunningMeansNothingAtAll) {
  // Nothing installed, then everything installed and stopped.
  for (int round = 0; round < 2; ++round) {
    if (round == 1)
      for (const char16_t* name : CStoreDiskMonitor::kExchangeServiceOrder)
        sim.scm.InstallService(name, SimStopped());
    EXPECT_FALSE(monitor->IsExchangeRunning());
    monitor->ReportLowPoolSpace(u"P1", u'E');
    EXPECT_EQ(monitor->ShutdownExchange(), 0u);
    EXPECT_TRUE(sim.eventLog.Events().empty());
    EXPECT_TRUE(sim.scm.StopRequests().empty());
    ExpectNothingOpen();
  }
  // The SCM cannot be opened: every service counts as stopped.
  RunExchange();
  sim.scm.faults().FailAlways(Op::OpenManager, err::kAccessDenied);
  EXPECT_FALSE(monitor->IsExchangeRunning());
  monitor->ReportLowPoolSpace(u"P1", u'E');
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  EXPECT_TRUE(sim.eventLog.Events().empty());
}

// A failed open or a failed status query counts as stopped. Each fault hits one call only, so the
// third check gets the real running state.
TEST_F(ExchangeShutdownTest, ServicesThatCannotBeOpenedOrQueriedCountAsStopped) {
  RunExchange(u"MSExchangeFB");
  sim.scm.faults().FailNext(Op::OpenService, err::kAccessDenied);
  EXPECT_TRUE(monitor->IsServiceStopped(u"MSExchangeFB"));
  sim.scm.faults().FailNext(Op::QueryStatus, err::kAccessDenied);
  EXPECT_TRUE(monitor->IsServiceStopped(u"MSExchangeFB"));
  ExpectNothingOpen();
  EXPECT_FALSE(monitor->IsServiceStopped(u"MSExchangeFB"));
}

// The check stops at the first service not stopped: MSExchangeFB is asked once and MSExchangeIMC
// never.
TEST_F(ExchangeShutdownTest, TheFirstServiceNotStoppedEndsTheCheck) {
  for (const char16_t* name : CStoreDiskMonitor::kExchangeServiceOrder) sim.scm.InstallService(name);
  EXPECT_TRUE(monitor->IsExchangeRunning());
  EXPECT_EQ(sim.scm.QueryCount(u"MSExchangeFB"), 1u);
  EXPECT_EQ(sim.scm.QueryCount(u"MSExchangeIMC"), 0u);
}

// Paused counts as running and gets stopped, with one stop request and one sleep. The three
// pending states also count as running, but get no stop request and keep their state.
TEST_F(ExchangeShutdownTest, PausedServicesAreStoppedPendingOnesCountAsRunningButAreLeftAlone) {
  const std::uint32_t states[] = {svc::kPaused, svc::kStartPending, svc::kContinuePending,
                                  svc::kPausePending};
  for (std::uint32_t state : states) {
    sim::SimServiceManager& scm = sim.scm;
    sim::ServiceBehaviour b = State(state);
    b.waitHint = 2000;
    // One stop-pending answer, so the paused service takes exactly one pause before it reads
    // stopped.
    b.stopPendingQueries = 1;
    scm.InstallService(u"MSExchangeKMS", b);
    const bool stopped = state == svc::kPaused;
    const std::size_t sleptBefore = sim.system.Sleeps().size();
    const std::size_t stopsBefore = scm.StopRequests().size();
    EXPECT_TRUE(monitor->IsExchangeRunning()) << state;
    sim.eventLog.ClearEvents();
    EXPECT_EQ(monitor->ShutdownExchange(), 0u);
    EXPECT_EQ(Events(), (std::vector<std::u16string>{kStarts, kDone})) << state;
    EXPECT_EQ(scm.StopRequests().size() - stopsBefore, stopped ? 1u : 0u) << state;
    EXPECT_EQ(scm.State(u"MSExchangeKMS"), stopped ? svc::kStopped : state) << state;
    // The paused one is waited for like a running one.
    EXPECT_EQ(sim.system.Sleeps().size() - sleptBefore, stopped ? 1u : 0u) << state;
    scm.RemoveService(u"MSExchangeKMS");
  }
  ExpectNothingOpen();
}

// With all fourteen running, the shutdown stops them strictly in list order and logs only the
// start and end messages. A second shutdown finds nothing running and logs nothing.
TEST_F(ExchangeShutdownTest, StandAloneShutdownStopsAllFourteenInOrderEndingWithTheAttendant) {
  std::vector<std::u16string> order;
  // Installed in reverse, so that the order can only come from the list.
  for (int i = 13; i >= 0; --i) sim.scm.InstallService(CStoreDiskMonitor::kExchangeServiceOrder[i]);
  for (const char16_t* name : CStoreDiskMonitor::kExchangeServiceOrder) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::u16string>{
                       u"MSExchangeFB", u"MSExchangeIMC", u"MSExchangeINS", u"MSExchangeMSMI",
                       u"MSExchangeKMS", u"MSExchangeDX", u"MSExchangeCCMC", u"MSExchangeWEB",
                       u"MSExchangeES", u"MSExchangeIS", u"MSExchangePCMTA", u"MSExchangeMTA",
                       u"MSExchangeDS", u"MSExchangeSA"}));
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  EXPECT_EQ(Stopped(), order);
  for (const auto& name : order) EXPECT_EQ(sim.scm.State(name), svc::kStopped);
  EXPECT_EQ(Events(), (std::vector<std::u16string>{kStarts, kDone}));
  // Every message goes out as one plain event under the display name, with category 0 and id 0.
  for (const auto& e : sim.eventLog.Events()) {
    EXPECT_EQ(e.source, u"TALV Wardstone");
    EXPECT_EQ(e.category, 0);
    EXPECT_EQ(e.eventId, 0u);
    EXPECT_EQ(e.strings.size(), 1u);
  }
  ExpectNothingOpen();
  // The next shutdown finds Exchange stopped and does nothing.
  sim.eventLog.ClearEvents();
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  EXPECT_TRUE(sim.eventLog.Events().empty());
}

// A hint of 1500 with three stop-pending answers.
TEST_F(ExchangeShutdownTest, EachStopIsPolledWithTheReportedWaitHint) {
  sim::ServiceBehaviour b;
  b.waitHint = 1500;
  b.stopPendingQueries = 3;
  RunExchange(u"MSExchangeIS", b);
  unsigned before = sim.scm.QueryCount(u"MSExchangeIS");
  EXPECT_EQ(monitor->StopExchangeService(u"MSExchangeIS"), 0u);
  // One query before the stop, then polls until the fourth answers stopped.
  EXPECT_EQ(sim.scm.QueryCount(u"MSExchangeIS") - before, 5u);
  EXPECT_EQ(sim.system.Sleeps(), (std::vector<std::uint32_t>{1500, 1500, 1500}));
  // The simulated clock advances only by the sleeps: 3 × 1500 = 4500 ms.
  EXPECT_EQ(sim.clock.NowMs(), 4500u);
  ExpectNothingOpen();
}

// The pause is the wait hint held between 1000 and 60000 ms. For example, 0, 999 and 100 become
// 1000, and 60001 and 0xFFFFFFFF become 60000. After 20 polls the stop fails with the service
// request time-out, logged as 41d.
TEST_F(ExchangeShutdownTest, AServiceThatNeverStopsTimesOutAfterTwentyPollsAndNineteenPausesHeldWithinOneSecondAndAMinute) {
  struct Row {
    std::uint32_t waitHint;
    std::uint32_t pause;
  };
  const Row rows[] = {
      {0, 1000},          {999, 1000},         {1000, 1000}, {100, 1000},
      {60000, 60000},     {60001, 60000},      {0xFFFFFFFFu, 60000},
  };
  for (const Row& row : rows) {
    RunExchange(u"MSExchangeSA", NeverStops(row.waitHint));
    const std::size_t sleptBefore = sim.system.Sleeps().size();
    sim.eventLog.ClearEvents();
    unsigned before = sim.scm.QueryCount(u"MSExchangeSA");
    EXPECT_EQ(monitor->ShutdownExchange(), err::kServiceRequestTimeout) << row.waitHint;
    // IsExchangeRunning asked once; then the first query and 20 polls, the
    // first at once after the stop request, and the time-out right after
    // the last.
    EXPECT_EQ(sim.scm.QueryCount(u"MSExchangeSA") - before, 22u) << row.waitHint;
    std::vector<std::uint32_t> pauses = sim.system.Sleeps();
    pauses.erase(pauses.begin(), pauses.begin() + static_cast<std::ptrdiff_t>(sleptBefore));
    EXPECT_EQ(pauses, std::vector<std::uint32_t>(19, row.pause)) << row.waitHint;
    // The time from the stop request to the time-out is exactly 19 pauses, for example 19 × 60000
    // = 1140000 ms.
    EXPECT_EQ(sim.clock.NowMs() - sim.scm.StopRequests().back().atMs, 19ull * row.pause)
        << row.waitHint;
    EXPECT_EQ(Events(), (std::vector<std::u16string>{kStarts, StopFailed(u"41d", u"MSExchangeSA"), kDone}))
        << row.waitHint;
  }
  ExpectNothingOpen();
}

// A service that is not installed stops with 0 and gets no stop request.
TEST_F(ExchangeShutdownTest, ServicesNotInstalledStopWithZero) {
  EXPECT_EQ(monitor->StopExchangeService(u"MSExchangeIS"), 0u);
  // 1060 from the first status query counts the same.
  RunExchange(u"MSExchangeIS");
  sim.scm.faults().FailNext(Op::QueryStatus, err::kServiceDoesNotExist);
  EXPECT_EQ(monitor->StopExchangeService(u"MSExchangeIS"), 0u);
  EXPECT_TRUE(sim.scm.StopRequests().empty());
  // A service of the list that is missing gives no message.
  RunExchange(u"MSExchangeFB");
  sim.scm.RemoveService(u"MSExchangeIS");
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  EXPECT_EQ(Events(), (std::vector<std::u16string>{kStarts, kDone}));
  ExpectNothingOpen();
}

// Each failing step's error is returned as is: opening the manager, opening the service, the first
// query and the control request.
TEST_F(ExchangeShutdownTest, PlatformErrorsArePassedOnUnchanged) {
  RunExchange(u"MSExchangeIS");
  sim.scm.faults().FailNext(Op::OpenManager, err::kAccessDenied);
  EXPECT_EQ(monitor->StopExchangeService(u"MSExchangeIS"), err::kAccessDenied);
  sim.scm.faults().FailNext(Op::OpenService, err::kAccessDenied);
  EXPECT_EQ(monitor->StopExchangeService(u"MSExchangeIS"), err::kAccessDenied);
  sim.scm.faults().FailNext(Op::QueryStatus, err::kAccessDenied);
  EXPECT_EQ(monitor->StopExchangeService(u"MSExchangeIS"), err::kAccessDenied);
  // 1060 from the stop request itself is not turned into 0.
  sim.scm.faults().FailNext(Op::Control, err::kServiceDoesNotExist);
  EXPECT_EQ(monitor->StopExchangeService(u"MSExchangeIS"), err::kServiceDoesNotExist);
  // A status query failing while polling.
  sim::ServiceBehaviour slow = NeverStops(10);
  sim.scm.SetBehaviour(u"MSExchangeIS", slow);
  // The third query fails, which is during polling after the stop request.
  sim.scm.faults().FailNth(Op::QueryStatus, 3, err::kInvalidHandle);
  EXPECT_EQ(monitor->StopExchangeService(u"MSExchangeIS"), err::kInvalidHandle);
  ExpectNothingOpen();
}

// A refused stop is logged in hex and the sequence goes on to the next service: 41c when the
// service does not accept stop, 41b when dependents are running. MSExchangeMTA still stops.
TEST_F(ExchangeShutdownTest, RefusedStopsAreReportedInHexAndTheSequenceGoesOn) {
  sim::ServiceBehaviour refuses;
  refuses.acceptStop = false;
  sim::ServiceBehaviour dependents;
  dependents.refuseStop = err::kDependentServicesRunning;
  RunExchange(u"MSExchangeFB", refuses);
  RunExchange(u"MSExchangeIS", dependents);
  RunExchange(u"MSExchangeMTA");
  RunExchange(u"MSExchangeSA", refuses);
  EXPECT_EQ(monitor->ShutdownExchange(), err::kInvalidServiceControl);
  EXPECT_EQ(Stopped(), (std::vector<std::u16string>{u"MSExchangeFB", u"MSExchangeIS",
                                                     u"MSExchangeMTA", u"MSExchangeSA"}));
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          kStarts, StopFailed(u"41c", u"MSExchangeFB"),
                          StopFailed(u"41b", u"MSExchangeIS"), StopFailed(u"41c", u"MSExchangeSA"),
                          kDone}));
  ExpectNothingOpen();
}

// Even with all fourteen refused, the end message is still written after the fourteen failure
// messages.
TEST_F(ExchangeShutdownTest, TheEndIsWrittenEvenWhenEveryStopFailed) {
  sim::ServiceBehaviour refuses;
  refuses.acceptStop = false;
  for (const char16_t* name : CStoreDiskMonitor::kExchangeServiceOrder) RunExchange(name, refuses);
  EXPECT_EQ(monitor->ShutdownExchange(), err::kInvalidServiceControl);
  std::vector<std::u16string> expected{kStarts};
  for (const char16_t* name : CStoreDiskMonitor::kExchangeServiceOrder)
    expected.push_back(StopFailed(u"41c", name));
  expected.push_back(kDone);
  EXPECT_EQ(Events(), expected);
  ExpectNothingOpen();
}

// The warning names pool, letter and threshold. A zero letter leaves an empty place before the
// colon. Thresholds are shown unsigned, so 2147483648 and 4294967295 appear as such.
TEST_F(ExchangeShutdownTest, TheWarningNamesPoolLetterAndThreshold) {
  RunExchange();
  monitor->ReportLowPoolSpace(u"Pool 7", u'E');
  monitor->ReportLowPoolSpace(u"Pool 7", 0);  // no letter: the colon stands alone
  monitor->m_nThresholdMB = 2147483648u;       // never shown negative
  // A pool name is text, not a template; in the event its "%" is U+FF05,
  // which Event Viewer does not expand again.
  monitor->ReportLowPoolSpace(u"P%1%%", u'f');
  monitor->m_nThresholdMB = 0xFFFFFFFFu;
  monitor->ReportLowPoolSpace(u"P", u'G');
  EXPECT_EQ(Events(), (std::vector<std::u16string>{
                          Low(u"Pool 7", u"E"), Low(u"Pool 7", u""),
                          Low(u"P\uFF051\uFF05\uFF05", u"f", u"2147483648"),
                          Low(u"P", u"G", u"4294967295")}));
  // The whole text of the letterless warning, written as a warning (type 2).
  EXPECT_EQ(Events()[1], u"2|TALV pool 'Pool 7' has reached Microsoft Exchange Server shutdown "
                         u"threshold for partition : of < 10 MB free in the pool.");
  ExpectNothingOpen();
}

// Messages are loaded when written, not cached. Changing string 105 changes the end message of the
// next shutdown. ReportStopFailure can also be called on its own.
TEST_F(ExchangeShutdownTest, TextsAreLoadedWhenTheyAreWritten) {
  RunExchange();
  sim.system.SetString(105, u"Done, changed.");
  monitor->ReportStopFailure(u"X", 0xABCDEF01u);
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  EXPECT_EQ(Events(), (std::vector<std::u16string>{StopFailed(u"abcdef01", u"X"), kStarts,
                                                   u"4|Done, changed."}));
  // A text that cannot be loaded is not written; the shutdown goes on.
  sim.eventLog.ClearEvents();
  RunExchange();
  // The next load is the start message, so only it is missing; the end message is still written
  // and the service still stopped.
  sim.system.faults().FailNext(sim::SimSystem::Op::LoadString, err::kResourceNameNotFound);
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  EXPECT_EQ(Events(), (std::vector<std::u16string>{u"4|Done, changed."}));
  EXPECT_EQ(sim.scm.State(u"MSExchangeIS"), svc::kStopped);
}

}  // namespace
}  // namespace talv::test
