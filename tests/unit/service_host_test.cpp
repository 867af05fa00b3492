// The service host: the command line, the choice between service and plain
// process, the state sequence the Service Control Manager sees, and the
// stop paths.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "monitor/guard_status.h"
#include "monitor/store_disk_monitor.h"
#include "platform/sim/sim_platform.h"
#include "resources/messages.h"
#include "service/service_host.h"
#include "shutdown/cluster_binding.h"
#include "tests/doubles/exchange_locations.h"
#include "tests/unit/monitor_world.h"

namespace talv {
namespace {

using namespace std::chrono_literals;
using sim::SimServiceManager;

// Records which registration command the entry chose.
class RecordingHost : public CServiceHost {
 public:
  using CServiceHost::CServiceHost;
  HResult RegisterProgram(bool registerTypeLib, bool asService) override {
    calls.push_back(asService ? u"Service" : u"RegServer");
    EXPECT_TRUE(registerTypeLib);
    return asService ? 0x1111 : 0x2222;
  }
  HResult UnregisterProgram() override {
    calls.push_back(u"UnregServer");
    return 0x3333;
  }
  std::vector<std::u16string> calls;
};

class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.system.SetCommandLine(u"C:\\Program Files\\TALV\\talvmon.exe");
    sim.registry.PutKey(reg::kClassesRoot, u"AppID\\{6A1C7E52-3B94-4D0F-9E21-5C8A7D3F0B16}");
  }
  void TearDown() override {
    EXPECT_EQ(sim.registry.OpenKeyCount(), 0u);
    EXPECT_EQ(sim.scm.OpenHandleCount(), 0u);
  }
  void MarkAsService() {
    sim.registry.PutString(reg::kClassesRoot, u"AppID\\{6A1C7E52-3B94-4D0F-9E21-5C8A7D3F0B16}",
                           u"LocalService", u"TALVMON");
  }
  // Runs the whole process entry on a thread of its own (the process's main
  // thread) and returns its exit code.
  std::future<int> StartProcess() {
    return std::async(std::launch::async, [this] { return ProcessEntry(host, 0); });
  }
  std::vector<std::uint32_t> ReportedStates() {
    std::vector<std::uint32_t> out;
    for (const auto& r : sim.scm.Statuses()) out.push_back(r.status.dwCurrentState);
    return out;
  }
  // The first line on standard output; a tick may have added the monitor's
  // watch report after it.
  std::u16string FirstConsoleLine() {
    const std::u16string text = sim.console.Text();
    return text.substr(0, text.find(u'\n') + 1);
  }
  // The host's texts. The monitor's watch report (here always "no Exchange
  // location found"), which a tick may or may not have written before the
  // stop, is the monitor tests' concern.
  static bool IsWatchReport(const std::u16string& text) {
    const std::u16string_view templ = resources::kTextCannotWatchAll;
    return text.rfind(templ.substr(0, templ.find(u'%')), 0) == 0;
  }
  std::vector<std::u16string> EventTexts() {
    std::vector<std::u16string> out;
    for (const auto& e : sim.eventLog.Events())
      if (!IsWatchReport(e.strings.at(0))) out.push_back(e.strings.at(0));
    return out;
  }

  struct Row {
    std::uint32_t state, checkPoint, waitHint;
    std::uint64_t atMs;
  };
  // Every report as expected, and no stop-pending hint used up before the
  // report after it.
  void ExpectReports(const std::vector<Row>& expected) { ExpectReports(sim.scm.Statuses(), expected); }
  static void ExpectReports(const std::vector<SimServiceManager::StatusReport>& statuses,
                            const std::vector<Row>& expected) {
    ASSERT_EQ(statuses.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(statuses[i].status.dwCurrentState, expected[i].state) << i;
      EXPECT_EQ(statuses[i].status.dwCheckPoint, expected[i].checkPoint) << i;
      EXPECT_EQ(statuses[i].status.dwWaitHint, expected[i].waitHint) << i;
      EXPECT_EQ(statuses[i].atMs, expected[i].atMs) << i;
      if (i > 0 && statuses[i - 1].status.dwCurrentState == svc::kStopPending) {
        EXPECT_LE(statuses[i].atMs - statuses[i - 1].atMs, statuses[i - 1].status.dwWaitHint) << i;
      }
    }
  }
  // A service run in which `work` runs on the run thread at `workAtMs` (as a
  // check cycle would) and a stop arrives at `stopAtMs`.
  void RunWithStopAt(std::uint64_t workAtMs, std::function<void()> work, std::uint64_t stopAtMs) {
    MarkAsService();
    sim.scm.SetStartedByScm(true);
    monitor.SetShutdownProgress(&host);
    sim.clock.At(workAtMs, std::move(work));
    sim.clock.At(stopAtMs, [&] { EXPECT_EQ(sim.scm.SendControl(svc::kControlStop), 0u); });
    auto process = StartProcess();
    ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  }
  // The storage software with one pool behind E:, and Exchange's first
  // location on E:.
  void InstallStorageAndLocation() {
    sim.scm.InstallService(u"zvdriver", sim::ServiceBehaviour{svc::kStopped});
    sim.libraries.DefineLibrary(
        u"zvapi.dll", {{"ZVListResource", reinterpret_cast<ProcAddress>(&test::FakeStorage::List)},
                       {"ZVGetResourceInfo", reinterpret_cast<ProcAddress>(&test::FakeStorage::Info)}});
    storage.pools.push_back(test::MakePool(u"P1", 2048 * 500, u"E"));
  }
  // Blocks the storage library's next listing until Release (real time).
  void StickNextListing() {
    storage.onList = [this] {
      storage.onList = nullptr;
      std::unique_lock<std::mutex> lock(stuckLock);
      stuck = true;
      stuckChanged.notify_all();
      stuckChanged.wait(lock, [this] { return released; });
    };
  }
  void WaitUntilStuck() {
    std::unique_lock<std::mutex> lock(stuckLock);
    ASSERT_TRUE(stuckChanged.wait_for(lock, 10s, [this] { return stuck; }));
  }
  void Release() {
    std::lock_guard<std::mutex> lock(stuckLock);
    released = true;
    stuckChanged.notify_all();
  }
  // Moves the virtual clock on a second at a time until `done` (real time
  // for the watchdog's thread to look); false after 20 minutes of it.
  bool AdvanceUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1200 && !done(); ++i) {
      sim.clock.Advance(1000);
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }
  std::size_t CountTexts(std::u16string_view prefix) {
    std::size_t n = 0;
    for (const auto& t : EventTexts()) n += t.rfind(prefix, 0) == 0;
    return n;
  }

  sim::SimPlatform sim;
  Platform platform = sim.platform();
  RecordingHost host{platform};
  test::FakeStorage storage;
  test::FakeCluster cl;
  ClusterApiBinding cluster{sim.libraries, sim.system};
  CStoreDiskMonitor monitor{platform, host, cluster};
  std::mutex stuckLock;
  std::condition_variable stuckChanged;
  bool stuck = false, released = false;
};

constexpr std::u16string_view k111 = u"The TALV storage software (zvapi.dll) has not answered for ";
constexpr std::u16string_view k112 = u"The TALV storage software (zvapi.dll) answered after ";

TEST_F(ServiceHostTest, SwitchesMatchOnlyAtTheEndOfTheLine) {
  struct Row {
    const char16_t* line;
    const char16_t* command;  // null: no switch, the registry test follows
  };
  const Row rows[] = {
      {u"talvmon.exe -UnregServer", u"UnregServer"},
      {u"talvmon.exe /regserver", u"RegServer"},
      {u"talvmon.exe -SERVICE", u"Service"},
      {u"talvmon.exe -RegServer -Service", u"Service"},
      {u"talvmon.exe --UnregServer", u"UnregServer"},
      {u"C:\\my-tools\\talvmon.exe /Service", u"Service"},
      {u"talvmon.exe -Service ", nullptr},
      {u"talvmon.exe -Services", nullptr},
      {u"talvmon.exe Service", nullptr},
      {u"C:\\x-RegServer", u"RegServer"},
      // The check also with trailing blanks, as a monitoring agent may pass it.
      {u"talvmon.exe -Check", u"Check"},
      {u"talvmon.exe /CHECK  \t", u"Check"},
      {u"talvmon.exe -Service -check ", u"Check"},
      // A line that begins with the check runs nothing else: words after it
      // give the usage line.
      {u"talvmon.exe -Check x", u"usage"},
      {u"talvmon.exe -Check -w 100", u"usage"},
      {u"talvmon.exe /check -Service", u"usage"},
  };
  for (const Row& row : rows) {
    host.calls.clear();
    sim.console.Clear();
    sim.system.SetCommandLine(row.line);
    // Without the identity key a line with no switch ends at the registry test.
    sim.registry.RemoveTree(reg::kClassesRoot, u"AppID");
    const auto opensBefore = sim.scm.faults().Calls(SimServiceManager::Op::OpenManager);
    int code = ProcessEntry(host, 0);
    if (row.command && std::u16string_view(row.command) == u"usage") {
      EXPECT_TRUE(host.calls.empty());
      EXPECT_EQ(code, 3);
      EXPECT_EQ(sim.console.Text(),
                u"TALVMON UNKNOWN - usage: talvmon.exe -Check, with nothing after it\r\n");
      EXPECT_EQ(sim.scm.faults().Calls(SimServiceManager::Op::OpenManager), opensBefore);
    } else if (row.command && std::u16string_view(row.command) == u"Check") {
      // The check runs at once: no Exchange location here, so UNKNOWN.
      EXPECT_TRUE(host.calls.empty());
      EXPECT_EQ(code, 3);
      EXPECT_EQ(sim.console.Text().rfind(u"TALVMON UNKNOWN - ", 0), 0u);
      EXPECT_TRUE(sim.console.ParentConsoleAsked());
      EXPECT_TRUE(sim.eventLog.Events().empty());
    } else if (row.command) {
      ASSERT_EQ(host.calls.size(), 1u) << std::string(row.line, row.line + 3);
      EXPECT_EQ(host.calls[0], row.command);
    } else {
      EXPECT_TRUE(host.calls.empty());
      EXPECT_EQ(code, 2);
      EXPECT_EQ(sim.console.Text(), u"");
    }
  }
  EXPECT_EQ(sim.scm.faults().Calls(SimServiceManager::Op::StartDispatcher), 0u);
}

TEST_F(ServiceHostTest, RegistrationResultsAreTheExitCodes) {
  sim.system.SetCommandLine(u"talvmon.exe -UnregServer");
  EXPECT_EQ(ProcessEntry(host, 0), 0x3333);
  sim.system.SetCommandLine(u"talvmon.exe -RegServer");
  EXPECT_EQ(ProcessEntry(host, 0), 0x2222);
  EXPECT_EQ(sim.scm.faults().Calls(SimServiceManager::Op::StartDispatcher), 0u);
}

TEST_F(ServiceHostTest, MissingIdentityKeysEndTheProcessWithTheOpenError) {
  sim.registry.RemoveTree(reg::kClassesRoot, u"AppID");
  EXPECT_EQ(ProcessEntry(host, 0), 2);
  sim.registry.PutKey(reg::kClassesRoot, u"AppID");
  EXPECT_EQ(ProcessEntry(host, 0), 2);
  sim.registry.PutKey(reg::kClassesRoot, u"AppID\\{6A1C7E52-3B94-4D0F-9E21-5C8A7D3F0B16}");
  sim.registry.DenyKey(reg::kClassesRoot, u"AppID\\{6A1C7E52-3B94-4D0F-9E21-5C8A7D3F0B16}",
                       reg::kRead);
  EXPECT_EQ(ProcessEntry(host, 0), 5);
  EXPECT_TRUE(sim.eventLog.Events().empty());
  EXPECT_TRUE(sim.console.Text().empty());
}

TEST_F(ServiceHostTest, SetupFillsNamesAndStatusAndAddsTheErrorModeFlags) {
  sim.system.SetErrorMode(0x4);
  sim.registry.RemoveTree(reg::kClassesRoot, u"AppID");
  ProcessEntry(host, 0);
  EXPECT_EQ(std::u16string(host.serviceName), u"TALVMON");
  EXPECT_EQ(std::u16string(host.displayName), u"TALV Wardstone");
  EXPECT_EQ(sim.system.GetErrorMode(), 0x8005u);
  ServiceStatus s = host.Status();
  EXPECT_EQ(s.dwServiceType, 0x10u);
  EXPECT_EQ(s.dwCurrentState, 1u);
  EXPECT_EQ(s.dwControlsAccepted, 1u);
  EXPECT_EQ(host.runningAsService, 1);
}

TEST_F(ServiceHostTest, ServiceRunReportsTwoFourThreeOneAroundItsMessages) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  // A non-volatile Status key left behind gives way to a volatile one.
  sim.registry.PutString(reg::kLocalMachine, kStatusKey, u"Left", u"behind");
  auto process = StartProcess();
  ASSERT_TRUE(sim.scm.WaitForReportedState(svc::kRunning, 10s));
  EXPECT_EQ(EventTexts(), (std::vector<std::u16string>{resources::kTextServiceStarted}))
      << "\"Service started\" comes before the running state";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!sim.registry.IsVolatile(reg::kLocalMachine, kStatusKey) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(sim.registry.IsVolatile(reg::kLocalMachine, kStatusKey));
  EXPECT_FALSE(sim.registry.HasValue(reg::kLocalMachine, kStatusKey, u"Left"));

  // A control other than stop changes nothing.
  sim.scm.SendControl(svc::kControlInterrogate);
  ASSERT_TRUE(sim.scm.WaitForHandlerCalls(1, 10s));
  EXPECT_EQ(ReportedStates(), (std::vector<std::uint32_t>{2, 4}));

  sim.scm.SendControl(svc::kControlStop);
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(process.get(), 0);
  EXPECT_EQ(ReportedStates(), (std::vector<std::uint32_t>{2, 4, 3, 1}));
  EXPECT_FALSE(sim.registry.HasKey(reg::kLocalMachine, kStatusKey)) << "deleted at the stop";
  for (const auto& r : sim.scm.Statuses()) {
    EXPECT_EQ(r.status.dwServiceType, 0x10u);
    EXPECT_EQ(r.status.dwControlsAccepted, 1u);
    EXPECT_EQ(r.status.dwWin32ExitCode, 0u);
    EXPECT_EQ(r.status.dwServiceSpecificExitCode, 0u);
    // A stop taken in the loop: check point 1, no step left, the margin.
    const bool stopping = r.status.dwCurrentState == svc::kStopPending;
    EXPECT_EQ(r.status.dwCheckPoint, stopping ? 1u : 0u);
    EXPECT_EQ(r.status.dwWaitHint, stopping ? CServiceHost::kStopProgressMarginMs : 0u);
  }
  auto statuses = sim.scm.Statuses();
  EXPECT_EQ(statuses[2].thread, sim.scm.DispatcherThread()) << "stop pending comes from the handler";
  EXPECT_EQ(statuses[3].thread, sim.scm.ServiceThread());
  EXPECT_EQ(EventTexts(), (std::vector<std::u16string>{resources::kTextServiceStarted, resources::kTextServiceStopped}));
  for (const auto& e : sim.eventLog.Events()) {
    // The host's two are information; a tick's watch report here is 107.
    EXPECT_EQ(e.type, IsWatchReport(e.strings.at(0)) ? evt::kWarning : evt::kInformation);
    EXPECT_EQ(e.source, u"TALV Wardstone");
  }
  EXPECT_TRUE(sim.console.Text().empty());
  // COM: the multi-threaded apartment, the security call once, balanced.
  auto inits = sim.com.CallsOf(sim::SimCom::Op::InitializeEx);
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].flags, 0u);
  EXPECT_EQ(sim.com.CallsOf(sim::SimCom::Op::InitializeSecurity).size(), 1u);
  EXPECT_EQ(sim.com.CallsOf(sim::SimCom::Op::Uninitialize).size(), 1u);
  EXPECT_TRUE(sim.com.CallsOf(sim::SimCom::Op::RegisterClassObject).empty());
}

TEST_F(ServiceHostTest, TheProcessEndsOnlyAfterServiceStoppedIsWritten) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  auto process = StartProcess();
  ASSERT_TRUE(sim.scm.WaitForReportedState(svc::kRunning, 10s));
  // The first tick's watch report is written first: the report held below
  // must be "Service stopped".
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sim.eventLog.Events().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(sim.eventLog.Events().size(), 2u);
  sim.eventLog.HoldReports();
  sim.scm.SendControl(svc::kControlStop);
  // "Service stopped" is on its way: the stopped state is reported, so the
  // dispatcher has returned to the main thread.
  ASSERT_TRUE(sim.eventLog.WaitForHeldReport(10s));
  ASSERT_TRUE(sim.scm.WaitForReportedState(svc::kStopped, 10s));
  EXPECT_EQ(process.wait_for(200ms), std::future_status::timeout)
      << "the process entry returned while the service thread was still writing";
  sim.eventLog.ReleaseReports();
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(EventTexts(), (std::vector<std::u16string>{resources::kTextServiceStarted, resources::kTextServiceStopped}));
}

TEST_F(ServiceHostTest, AStopWhileStartPendingIsTakenAndRunningIsNeverReported) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  // Held in "Service started": start pending, accepting stop. The manager
  // delivers the stop (ControlService, Remarks); TALVMON takes it.
  sim.eventLog.HoldReports();
  auto process = StartProcess();
  ASSERT_TRUE(sim.eventLog.WaitForHeldReport(10s));
  EXPECT_EQ(sim.scm.SendControl(svc::kControlStop), 0u);
  EXPECT_EQ(sim.scm.HandlerCalls().size(), 1u) << "SendControl returns after the handler";
  EXPECT_EQ(sim.scm.SendControl(svc::kControlStop), err::kServiceCannotAcceptCtrl)
      << "a second stop meets stop pending";
  sim.eventLog.ReleaseReports();
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(process.get(), 0);
  EXPECT_EQ(ReportedStates(), (std::vector<std::uint32_t>{2, 3, 1}));
  EXPECT_EQ(EventTexts(), (std::vector<std::u16string>{resources::kTextServiceStarted, resources::kTextServiceStopped}));
}

TEST_F(ServiceHostTest, AStopAfterRunningButBeforeTheRunThreadHasAQueueIsNotLost) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  sim.windowing.HoldDesktopWindow();
  auto process = StartProcess();
  // Held in its first windowing call: running is reported, and the quit
  // message cannot be posted yet.
  ASSERT_TRUE(sim.windowing.WaitForHeldDesktopWindow(10s));
  ASSERT_EQ(sim.scm.SendControl(svc::kControlStop), 0u);
  ASSERT_TRUE(sim.scm.WaitForHandlerCalls(1, 10s));
  EXPECT_FALSE(sim.windowing.HasQueue(host.runThreadId));
  sim.windowing.ReleaseDesktopWindow();
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ReportedStates(), (std::vector<std::uint32_t>{2, 4, 3, 1}));
  EXPECT_EQ(EventTexts(), (std::vector<std::u16string>{resources::kTextServiceStarted, resources::kTextServiceStopped}));
}

TEST_F(ServiceHostTest, AStopDuringAShutdownReportsStopPendingBeforeEachStepThenStopped) {
  // The information store takes four polls to stop, with a hint of 1.5 s;
  // the other Exchange services are not installed. The stop comes during
  // its first pause.
  sim::ServiceBehaviour store;
  store.waitHint = 1500;
  store.stopPendingQueries = 3;
  sim.scm.InstallService(u"MSExchangeIS", store);
  RunWithStopAt(1000, [&] { monitor.ShutdownExchange(); }, 1001);
  // The stop: check point 1 and what remains of the pause in progress
  // (1.5 s from 1.0 s on) with the 10 s margin. Before each pause: the
  // pause and the margin; before each service: the 30 s a stop control may
  // block, and the margin.
  ExpectReports({{2, 0, 0, 0},        {4, 0, 0, 0},        {3, 1, 11499, 1001}, {3, 2, 11500, 2500},
                 {3, 3, 11500, 4000}, {3, 4, 40000, 5500}, {3, 5, 40000, 5500}, {3, 6, 40000, 5500},
                 {3, 7, 40000, 5500}, {1, 0, 0, 5500}});
  EXPECT_EQ(EventTexts(), (std::vector<std::u16string>{
                              resources::kTextServiceStarted, resources::kTextShutdownStarting,
                              resources::kTextShutdownDone, resources::kTextServiceStopped}));
  EXPECT_EQ(sim.scm.State(u"MSExchangeIS"), svc::kStopped);
}

TEST_F(ServiceHostTest, AStopInsideASixtySecondPauseOrAThirtySecondStopControlShowsWhatRemains) {
  struct Case {
    std::uint32_t waitHint, pendingQueries, controlTakesMs;
    std::uint64_t stopAtMs;
    std::uint32_t firstHint;  // what remains of the step, and the margin
    std::uint64_t stepEndMs;
  };
  // 59 s of a 60 s pause remain at 2.0 s; 26 s of a 30 s stop control at 5.0 s.
  const Case cases[] = {{60000, 1, 0, 2000, 69000, 61000}, {0, 0, 30000, 5000, 36000, 31000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAtMs);
    sim::SimPlatform world;
    Platform ports = world.platform();
    world.system.SetCommandLine(u"talvmon.exe");
    world.registry.PutString(reg::kClassesRoot, u"AppID\\{6A1C7E52-3B94-4D0F-9E21-5C8A7D3F0B16}",
                             u"LocalService", u"TALVMON");
    world.scm.SetStartedByScm(true);
    sim::ServiceBehaviour store;
    store.waitHint = c.waitHint;
    store.stopPendingQueries = c.pendingQueries;
    store.stopControlTakesMs = c.controlTakesMs;
    world.scm.InstallService(u"MSExchangeIS", store);
    RecordingHost service{ports};
    ClusterApiBinding noCluster{world.libraries, world.system};
    CStoreDiskMonitor guard{ports, service, noCluster};
    guard.SetShutdownProgress(&service);
    world.clock.At(1000, [&] { guard.ShutdownExchange(); });
    world.clock.At(c.stopAtMs, [&] { EXPECT_EQ(world.scm.SendControl(svc::kControlStop), 0u); });
    auto process = std::async(std::launch::async, [&] { return ProcessEntry(service, 0); });
    ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
    ExpectReports(world.scm.Statuses(),
                  {{2, 0, 0, 0},                    {4, 0, 0, 0},
                   {3, 1, c.firstHint, c.stopAtMs}, {3, 2, 40000, c.stepEndMs},
                   {3, 3, 40000, c.stepEndMs},      {3, 4, 40000, c.stepEndMs},
                   {3, 5, 40000, c.stepEndMs},      {1, 0, 0, c.stepEndMs}});
  }
}

TEST_F(ServiceHostTest, AStopInsideTheClusterPathShowsEachOfItsSteps) {
  cl.system = &sim.system;
  sim.libraries.DefineLibrary(u"clusapi.dll", test::FakeCluster::Exports());
  sim.scm.InstallService(u"MSExchangeIS", sim::ServiceBehaviour{});
  cl.onOffline = [&] { sim.clock.Advance(20000); };
  RunWithStopAt(1000, [&] { monitor.ShutdownExchange(); }, 3000);
  // The offline call's 10 minutes, less the 2 s gone; then the closing
  // step's 5 minutes once the call has returned at 21 s.
  ExpectReports({{2, 0, 0, 0},
                 {4, 0, 0, 0},
                 {3, 1, bounds::kClusterOfflineMs - 2000 + 10000, 3000},
                 {3, 2, bounds::kClusterOpenMs + 10000, 21000},
                 {1, 0, 0, 21000}});
  EXPECT_EQ(cl.offlined, (std::vector<std::u16string>{u"Microsoft Exchange System Attendant"}));
}

TEST_F(ServiceHostTest, AStopInsideATicksLookupsShowsEachLibraryCall) {
  InstallStorageAndLocation();
  // The first listing takes 20 s; the stop comes 5 s into it.
  storage.onList = [&] {
    storage.onList = nullptr;
    sim.clock.Advance(20000);
  };
  RunWithStopAt(
      1000,
      [&] {
        char16_t pool[CStoreDiskMonitor::kPoolNameUnits] = {};
        DriveView view;
        monitor.ExamineDrive(u'E', pool, &view);
        EXPECT_EQ(view.state, DriveView::State::kPoolFree);
      },
      6000);
  // Every call after the stop is a step of its own: check point one higher
  // and the call's bound with the margin.
  const std::uint32_t callHint = bounds::kLibraryCallMs + 10000;
  std::vector<Row> expected{{2, 0, 0, 0}, {4, 0, 0, 0}, {3, 1, callHint - 5000, 6000}};
  const std::size_t calls = storage.calls.size();
  ASSERT_GE(calls, 4u);
  for (std::uint32_t cp = 2; cp <= calls; ++cp) expected.push_back({3, cp, callHint, 21000});
  expected.push_back({1, 0, 0, 21000});
  ExpectReports(expected);
}

TEST_F(ServiceHostTest, AStorageCallThatNeverReturnsIsToldOnceAndAgainWhenItReturns) {
  InstallStorageAndLocation();
  StickNextListing();
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  monitor.SetShutdownProgress(&host);
  sim.clock.At(1000, [&] {
    char16_t pool[CStoreDiskMonitor::kPoolNameUnits] = {};
    DriveView view;
    monitor.ExamineDrive(u'E', pool, &view);
  });
  auto process = StartProcess();
  WaitUntilStuck();
  ASSERT_TRUE(AdvanceUntil([&] { return CountTexts(k111) == 1; }));
  const std::u16string told = EventTexts().back();
  // Told at the bound: the watchdog looks once a second.
  EXPECT_TRUE(told.substr(k111.size()) ==
                  u"300 seconds. TALV Wardstone cannot watch the storage pools until it answers." ||
              told.substr(k111.size()) ==
                  u"301 seconds. TALV Wardstone cannot watch the storage pools until it answers.")
      << std::string(told.begin(), told.end());
  EXPECT_EQ(sim.eventLog.Events().back().type, evt::kError);
  // Minutes more: no second 111; no stop is pending, so nothing ends.
  for (int i = 0; i < 120; ++i) sim.clock.Advance(1000);
  EXPECT_EQ(CountTexts(k111), 1u);
  EXPECT_FALSE(sim.system.ExitCode().has_value());
  Release();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (CountTexts(k112) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(CountTexts(k112), 1u);
  for (const auto& e : sim.eventLog.Events()) {
    if (e.strings.at(0).rfind(k112, 0) == 0) {
      EXPECT_EQ(e.type, evt::kInformation);
    }
  }
  EXPECT_EQ(sim.scm.SendControl(svc::kControlStop), 0u);
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(process.get(), 0);
  EXPECT_EQ(sim.system.OpenHandleCount(), 0u) << "the watchdog's thread and event are closed";
}

TEST_F(ServiceHostTest, AStopWaitingForAStuckStorageCallEndsTheProcessAfterTheBound) {
  InstallStorageAndLocation();
  StickNextListing();
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  monitor.SetShutdownProgress(&host);
  // What the process had done when it was ended.
  std::vector<std::u16string> eventsAtEnd;
  std::vector<SimServiceManager::StatusReport> reportsAtEnd;
  sim.system.SetProcessEndHook([&] {
    eventsAtEnd = EventTexts();
    reportsAtEnd = sim.scm.Statuses();
    sim.scm.ProcessEnded();
  });
  sim.clock.At(1000, [&] {
    char16_t pool[CStoreDiskMonitor::kPoolNameUnits] = {};
    DriveView view;
    monitor.ExamineDrive(u'E', pool, &view);
  });
  auto process = StartProcess();
  WaitUntilStuck();
  sim.clock.Advance(60000);
  EXPECT_EQ(sim.scm.SendControl(svc::kControlStop), 0u);
  // The stop's hint covers the rest of the call's bound and the margin.
  ServiceStatus pending = sim.scm.Statuses().back().status;
  EXPECT_EQ(pending.dwCurrentState, svc::kStopPending);
  EXPECT_EQ(pending.dwCheckPoint, 1u);
  EXPECT_EQ(pending.dwWaitHint, bounds::kLibraryCallMs - 60000 + 10000);
  ASSERT_TRUE(AdvanceUntil([&] { return sim.system.ExitCode().has_value(); }));
  EXPECT_TRUE(sim.system.Terminated()) << "TerminateProcess, not ExitProcess";
  EXPECT_EQ(sim.system.ExitCode(), std::optional<std::uint32_t>(CServiceHost::kStoppedByWatchdog));
  ASSERT_GE(reportsAtEnd.size(), 4u);
  EXPECT_EQ(reportsAtEnd.back().status.dwCurrentState, svc::kStopped);
  EXPECT_EQ(reportsAtEnd.back().status.dwWin32ExitCode, 1460u);
  EXPECT_GE(reportsAtEnd.back().atMs, 1000 + bounds::kLibraryCallMs);
  EXPECT_LE(reportsAtEnd.back().atMs, 61000u + pending.dwWaitHint) << "within the stop's hint";
  ASSERT_EQ(eventsAtEnd.size(), 3u);
  EXPECT_EQ(eventsAtEnd[1].rfind(k111, 0), 0u);
  EXPECT_EQ(eventsAtEnd[2], resources::kTextServiceStopped);
  Release();
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
}

TEST_F(ServiceHostTest, NoEndWhileTheClusterOfflineStepRunsWithinItsBound) {
  cl.system = &sim.system;
  sim.libraries.DefineLibrary(u"clusapi.dll", test::FakeCluster::Exports());
  sim.scm.InstallService(u"MSExchangeIS", sim::ServiceBehaviour{});
  std::uint64_t offlineAt = 0;
  cl.onOffline = [&] {
    offlineAt = sim.clock.NowMs();
    std::unique_lock<std::mutex> lock(stuckLock);
    stuck = true;
    stuckChanged.notify_all();
    stuckChanged.wait(lock, [this] { return released; });
  };
  std::uint64_t endedAt = 0;
  sim.system.SetProcessEndHook([&] {
    endedAt = sim.clock.NowMs();
    sim.scm.ProcessEnded();
  });
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  monitor.SetShutdownProgress(&host);
  sim.clock.At(1000, [&] { monitor.ShutdownExchange(); });
  auto process = StartProcess();
  WaitUntilStuck();
  EXPECT_EQ(sim.scm.SendControl(svc::kControlStop), 0u);
  const std::u16string_view cluster111 = u"The cluster software (clusapi.dll) has not answered for ";
  ASSERT_TRUE(AdvanceUntil([&] { return CountTexts(cluster111) == 1; }));
  EXPECT_FALSE(sim.system.ExitCode().has_value()) << "the offline step's own bound has not passed";
  ASSERT_TRUE(AdvanceUntil([&] { return sim.system.ExitCode().has_value(); }));
  EXPECT_GE(endedAt - offlineAt, bounds::kClusterOfflineMs);
  EXPECT_EQ(sim.system.ExitCode(), std::optional<std::uint32_t>(CServiceHost::kStoppedByWatchdog));
  Release();
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
}

TEST_F(ServiceHostTest, ACheckWhoseStorageCallNeverAnswersEndsUnknownAfterThirtySeconds) {
  InstallStorageAndLocation();
  sim.registry.PutString(reg::kLocalMachine,
                         std::u16string(u"System\\CurrentControlSet\\Services\\") + test::kExchangeLocations[0].first,
                         test::kExchangeLocations[0].second, u"E:\\mdbdata");
  StickNextListing();
  std::u16string printedAtEnd;
  sim.system.SetProcessEndHook([&] { printedAtEnd = sim.console.Text(); });
  sim.system.SetCommandLine(u"talvmon.exe -Check");
  auto check = StartProcess();
  WaitUntilStuck();
  sim.clock.Advance(29000);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sim.system.ExitCode().has_value());
  ASSERT_TRUE(AdvanceUntil([&] { return sim.system.ExitCode().has_value(); }));
  EXPECT_EQ(printedAtEnd, u"TALVMON UNKNOWN - TALV storage software did not answer within 30 s\r\n");
  EXPECT_EQ(sim.system.ExitCode(), std::optional<std::uint32_t>(3));
  EXPECT_TRUE(sim.system.Terminated());
  Release();
  ASSERT_EQ(check.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sim.system.OpenHandleCount(), 0u);
}

TEST_F(ServiceHostTest, AFailingMessageQueueIsAnErrorWithItsCodeAsTheExitCode) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  constexpr WinError kQueueError = 1816;  // ERROR_NOT_ENOUGH_QUOTA
  sim.windowing.faults().FailNext(sim::SimWindowing::Op::GetMessage, kQueueError);
  auto process = StartProcess();
  const bool ended = process.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the loop went on after GetMessage failed";
  if (!ended) (void)sim.scm.SendControl(svc::kControlStop);
  EXPECT_EQ(ReportedStates(), (std::vector<std::uint32_t>{2, 4, 1}));
  EXPECT_EQ(sim.scm.Statuses().back().status.dwWin32ExitCode, kQueueError);
  EXPECT_EQ(process.get(), static_cast<int>(kQueueError));
  const std::u16string failed =
      u"TALV Wardstone's message loop failed (error 1816). TALV Wardstone no longer watches the "
      u"storage pools; the service stops.";
  EXPECT_EQ(EventTexts(), (std::vector<std::u16string>{resources::kTextServiceStarted, failed,
                                                       resources::kTextServiceStopped}));
  for (const auto& e : sim.eventLog.Events()) {
    if (e.strings.at(0) == failed) {
      EXPECT_EQ(e.type, evt::kError);
    }
  }
  EXPECT_EQ(sim.com.CallsOf(sim::SimCom::Op::Uninitialize).size(), 1u);
}

TEST_F(ServiceHostTest, NoReportFollowsStoppedWhenAStopRacesTheLoopsOwnEnd) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  sim.windowing.faults().FailNext(sim::SimWindowing::Op::GetMessage, err::kInvalidHandle);
  auto process = StartProcess();
  // The loop ends on its own and the stopped state is reported; a stop's
  // handler, already on its way on the dispatcher's thread, runs after it.
  ASSERT_TRUE(sim.scm.WaitForReportedState(svc::kStopped, 10s));
  ControlHandler(svc::kControlStop);
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  ControlHandler(svc::kControlStop);
  EXPECT_EQ(ReportedStates(), (std::vector<std::uint32_t>{2, 4, 1}));
}

TEST_F(ServiceHostTest, HandlerThatCannotBeRegisteredWritesOneMessageAndEndsTheProcess) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  sim.scm.faults().FailNext(SimServiceManager::Op::RegisterControlHandler, err::kServiceDoesNotExist);
  auto process = StartProcess();
  // The dispatcher returns only once the process has ended: nothing else
  // can end a service that reports no state.
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sim.system.ExitCode(), std::optional<std::uint32_t>(err::kServiceDoesNotExist));
  EXPECT_FALSE(sim.scm.DispatcherHung());
  ASSERT_EQ(sim.eventLog.Events().size(), 1u);
  EXPECT_EQ(sim.eventLog.Events()[0].strings[0], resources::kTextHandlerNotInstalled);
  EXPECT_EQ(sim.eventLog.Events()[0].type, evt::kError);
  EXPECT_TRUE(sim.scm.Statuses().empty());
  EXPECT_TRUE(sim.com.Calls().empty()) << "the run step is never entered";
}

TEST_F(ServiceHostTest, AWatchdogThatCannotBeStartedLeavesTheServiceRunningAndStoppable) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  sim.system.faults().FailNext(sim::SimSystem::Op::CreateThread, err::kNotEnoughMemory);
  auto process = StartProcess();
  ASSERT_TRUE(sim.scm.WaitForReportedState(svc::kRunning, 10s));
  EXPECT_EQ(sim.scm.SendControl(svc::kControlStop), 0u);
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ReportedStates(), (std::vector<std::uint32_t>{2, 4, 3, 1}));
  EXPECT_EQ(sim.system.OpenHandleCount(), 0u) << "the event made for it is closed again";
  // Without an event no thread is tried.
  sim.system.faults().FailNext(sim::SimSystem::Op::CreateEvent, err::kNotEnoughMemory);
  const auto threads = sim.system.faults().Calls(sim::SimSystem::Op::CreateThread);
  WatchdogThread watchdog(sim.system);
  EXPECT_FALSE(watchdog.Start([](void*) {}, nullptr));
  EXPECT_EQ(sim.system.faults().Calls(sim::SimSystem::Op::CreateThread), threads);
}

TEST_F(ServiceHostTest, MonitorWindowThatCannotBeCreatedLeavesTheServiceStoppable) {
  MarkAsService();
  sim.scm.SetStartedByScm(true);
  sim.windowing.faults().FailNext(sim::SimWindowing::Op::CreateWindow, err::kNotEnoughMemory);
  auto process = StartProcess();
  ASSERT_TRUE(sim.scm.WaitForReportedState(svc::kRunning, 10s));
  sim.scm.SendControl(svc::kControlStop);
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(ReportedStates(), (std::vector<std::uint32_t>{2, 4, 3, 1}));
  EXPECT_EQ(sim.windowing.WindowCount(), 0u);
}

TEST_F(ServiceHostTest, PlainProcessWithoutLocalServiceWritesToStandardOutput) {
  auto process = StartProcess();
  // Only a quit message from outside ends a plain-process run.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sim.console.Text().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  while (sim.windowing.WindowCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_NE(host.runThreadId.load(), 0u);
  EXPECT_EQ(sim.windowing.PostThreadMessage(host.runThreadId, wm::kQuit, 0, 0), 0u);
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(process.get(), 0);
  EXPECT_EQ(FirstConsoleLine(), std::u16string(resources::kTextServiceStarted) + u"\n");
  EXPECT_TRUE(sim.eventLog.Events().empty());
  EXPECT_TRUE(sim.scm.Statuses().empty());
  EXPECT_EQ(sim.scm.faults().Calls(SimServiceManager::Op::StartDispatcher), 0u);
  EXPECT_FALSE(sim.registry.HasKey(reg::kLocalMachine, kStatusKey)) << "only the service publishes";
}

TEST_F(ServiceHostTest, DispatcherThatCannotBeReachedFallsBackToAPlainProcess) {
  MarkAsService();
  sim.scm.SetStartedByScm(false);
  auto process = StartProcess();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (sim.windowing.WindowCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  sim.windowing.PostThreadMessage(host.runThreadId, wm::kQuit, 0, 0);
  ASSERT_EQ(process.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sim.scm.faults().Calls(SimServiceManager::Op::StartDispatcher), 1u);
  EXPECT_EQ(host.runningAsService, 0);
  EXPECT_EQ(FirstConsoleLine(), std::u16string(resources::kTextServiceStarted) + u"\n");
}

TEST_F(ServiceHostTest, StopBeforeTheLoopCanTakeMessagesIsNotLost) {
  host.Setup(ProgramClassTable(), 0, 100);
  // The stop arrives before the run thread has recorded itself.
  ControlHandler(svc::kControlStop);
  auto run = std::async(std::launch::async, [this] { host.RunService(); });
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
}

TEST(FindNextSwitchTest, YieldsTheRestAfterEverySeparator) {
  const char16_t* line = u"C:\\a-b\\x.exe /RegServer";
  const char16_t* t = FindNextSwitch(line, u"-/");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::u16string(t), u"b\\x.exe /RegServer");
  t = FindNextSwitch(t, u"-/");
  EXPECT_EQ(std::u16string(t), u"RegServer");
  EXPECT_EQ(FindNextSwitch(t, u"-/"), nullptr);
  EXPECT_EQ(FindNextSwitch(nullptr, u"-/"), nullptr);
  EXPECT_EQ(std::u16string(FindNextSwitch(u"-", u"-/")), u"");
}

}  // namespace
}  // namespace talv
