// The simulated SCM's own extras: service behaviours, what it records,
// handle counts, fault injection, and the dispatcher's thread model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_scm.h"

namespace talv::sim {
namespace {

using namespace std::chrono_literals;
using Op = SimServiceManager::Op;

using svc::kClientAccess;

class SimScmTest : public ::testing::Test {
 protected:
  // Each test must close every manager and service handle it opened.
  void TearDown() override { EXPECT_EQ(scm.OpenHandleCount(), 0u); }

  // Opens the manager and `name` with 0x34; both stay open until Close().
  void Open(const char16_t* name) {
    ASSERT_EQ(scm.OpenManager(svc::kManagerAllAccess, &manager), 0u);
    ASSERT_EQ(scm.OpenService(manager, name, kClientAccess, &service), 0u);
  }
  // Closes the service before the manager and zeroes both, so a test can call Open again after
  // Close; a handle still at 0 is skipped.
  void Close() {
    if (service) {
      EXPECT_EQ(scm.CloseHandle(service), 0u);
    }
    if (manager) {
      EXPECT_EQ(scm.CloseHandle(manager), 0u);
    }
    service = manager = 0;
  }
  // Each call goes through QueryStatus, so it counts toward QueryCount and moves a stop-pending
  // service one query closer to stopped.
  ServiceStatus Query() {
    ServiceStatus st;
    EXPECT_EQ(scm.QueryStatus(service, &st), 0u);
    return st;
  }

  // The clock is declared before the manager because the manager is built with a reference to it,
  // and members are initialized in declaration order.
  SimClock clock;
  SimServiceManager scm{clock};
  ScHandle manager = 0, service = 0;
};

// The status returned by Control is not counted as a query. The three queries that follow report
// stop pending with hint 250, the fourth reports stopped with hint 0, and the total is 4. The stop
// request records the virtual time of 1000 reached just before it.
TEST_F(SimScmTest, StopPendingForNQueriesWithTheWaitHintThenStopped) {
  ServiceBehaviour b;
  b.waitHint = 250;
  b.stopPendingQueries = 3;
  scm.InstallService(u"MSExchangeIS", b);
  Open(u"msexchangeis");
  clock.Advance(1000);
  ServiceStatus st;
  ASSERT_EQ(scm.Control(service, svc::kControlStop, &st), 0u);
  EXPECT_EQ(st.dwCurrentState, svc::kStopPending);
  for (int i = 0; i < 3; ++i) {
    st = Query();
    EXPECT_EQ(st.dwCurrentState, svc::kStopPending) << "query " << i + 1;
    EXPECT_EQ(st.dwWaitHint, 250u);
  }
  st = Query();
  EXPECT_EQ(st.dwCurrentState, svc::kStopped);
  EXPECT_EQ(st.dwWaitHint, 0u);
  EXPECT_EQ(scm.QueryCount(u"MSExchangeIS"), 4u);
  auto stops = scm.StopRequests();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].service, u"MSExchangeIS");
  EXPECT_EQ(stops[0].atMs, 1000u);
  EXPECT_EQ(stops[0].result, 0u);
  Close();
}

TEST_F(SimScmTest, NoPendingQueriesStopsAtOnceAndDelayFollowsTheVirtualClock) {
  scm.InstallService(u"Quick");
  ServiceBehaviour slow;
  slow.stopDelayMs = 5000;
  scm.InstallService(u"Slow", slow);
  Open(u"Quick");
  ASSERT_EQ(scm.Control(service, svc::kControlStop, nullptr), 0u);
  EXPECT_EQ(Query().dwCurrentState, svc::kStopped);
  Close();

  Open(u"Slow");
  ASSERT_EQ(scm.Control(service, svc::kControlStop, nullptr), 0u);
  // Time moves only through Advance: 4999 ms after the stop the slow service still pends, and one
  // more millisecond reaches its 5000 ms delay.
  clock.Advance(4999);
  EXPECT_EQ(Query().dwCurrentState, svc::kStopPending);
  clock.Advance(1);
  EXPECT_EQ(Query().dwCurrentState, svc::kStopped);
  Close();
}

// A refusing service returns its own code and keeps running. A service that does not accept stop
// gets an invalid-control error and shows no accepted controls. A stopped service is not active,
// and Start makes it run.
TEST_F(SimScmTest, RefusedAndUnacceptedStopsAndStoppedServices) {
  ServiceBehaviour refusing;
  refusing.refuseStop = 1051;
  scm.InstallService(u"Refusing", refusing);
  ServiceBehaviour deaf;
  deaf.acceptStop = false;
  scm.InstallService(u"Deaf", deaf);
  ServiceBehaviour stopped;
  stopped.state = svc::kStopped;
  scm.InstallService(u"Idle", stopped);

  Open(u"Refusing");
  EXPECT_EQ(scm.Control(service, svc::kControlStop, nullptr), 1051u);
  EXPECT_EQ(Query().dwCurrentState, svc::kRunning);
  Close();
  Open(u"Deaf");
  EXPECT_EQ(scm.Control(service, svc::kControlStop, nullptr), err::kInvalidServiceControl);
  EXPECT_EQ(Query().dwControlsAccepted, 0u);
  Close();
  Open(u"Idle");
  EXPECT_EQ(scm.Control(service, svc::kControlStop, nullptr), err::kServiceNotActive);
  EXPECT_EQ(scm.Start(service), 0u);
  EXPECT_EQ(scm.State(u"Idle"), svc::kRunning) << "starting a stopped service runs it";
  Close();

  // Every stop request is recorded in order with its result, whether or not it was refused.
  auto stops = scm.StopRequests();
  ASSERT_EQ(stops.size(), 3u) << "refused requests are recorded too";
  EXPECT_EQ(stops[0].result, 1051u);
  EXPECT_EQ(stops[1].result, err::kInvalidServiceControl);
  EXPECT_EQ(stops[2].result, err::kServiceNotActive);
  EXPECT_EQ(scm.QueryCount(u"Idle"), 0u) << "State() is not a status query";
}

// With client access, an interrogate to a start-pending service fails the access check before any
// state check, while a stop that the service accepts is delivered and stops it.
TEST_F(SimScmTest, StartPendingAndPausedServicesReportTheirStates) {
  ServiceBehaviour starting;
  starting.state = svc::kStartPending;
  scm.InstallService(u"Starting", starting);
  ServiceBehaviour paused;
  paused.state = svc::kPaused;
  scm.InstallService(u"Paused", paused);
  Open(u"Starting");
  EXPECT_EQ(Query().dwCurrentState, svc::kStartPending);
  // The manager's table (ControlService, Remarks): a stop to a
  // start-pending service that accepts stop is delivered; other controls
  // are not (1061).
  EXPECT_EQ(scm.Control(service, svc::kControlInterrogate, nullptr), err::kAccessDenied)
      << "the client access has no interrogate right";
  EXPECT_EQ(scm.Control(service, svc::kControlStop, nullptr), 0u);
  EXPECT_EQ(Query().dwCurrentState, svc::kStopped);
  Close();
  // Reinstalling puts Starting back in start pending. Opened with all access, the interrogate
  // passes the access check and is refused because the service is start pending.
  scm.InstallService(u"Starting", starting);
  ASSERT_EQ(scm.OpenManager(svc::kManagerAllAccess, &manager), 0u);
  ASSERT_EQ(scm.OpenService(manager, u"Starting", svc::kAllAccess, &service), 0u);
  EXPECT_EQ(scm.Control(service, svc::kControlInterrogate, nullptr), err::kServiceCannotAcceptCtrl);
  Close();
  // With stop not accepted, the stop is refused as an invalid control and the state stays start
  // pending.
  starting.acceptStop = false;
  scm.InstallService(u"Starting", starting);
  Open(u"Starting");
  EXPECT_EQ(scm.Control(service, svc::kControlStop, nullptr), err::kInvalidServiceControl);
  EXPECT_EQ(Query().dwCurrentState, svc::kStartPending);
  Close();
  Open(u"Paused");
  EXPECT_EQ(Query().dwCurrentState, svc::kPaused);
  // SetState changes the state seen through a handle that is already open.
  scm.SetState(u"Paused", svc::kRunning);
  EXPECT_EQ(Query().dwCurrentState, svc::kRunning);
  Close();
}

TEST_F(SimScmTest, MissingServicesAndBadHandles) {
  ASSERT_EQ(scm.OpenManager(svc::kManagerAllAccess, &manager), 0u);
  // 0x77 is a sentinel: a failed open must leave it unchanged.
  ScHandle h = 0x77;
  EXPECT_EQ(scm.OpenService(manager, u"MSExchangeFB", kClientAccess, &h),
            err::kServiceDoesNotExist);
  EXPECT_EQ(h, 0x77u);
  ServiceStatus st;
  EXPECT_EQ(scm.QueryStatus(manager, &st), err::kInvalidHandle) << "a manager is no service";
  // 0x1234 was never handed out as a manager handle.
  EXPECT_EQ(scm.OpenService(0x1234, u"X", kClientAccess, &h), err::kInvalidHandle);
  // A service removed while a handle is open keeps answering through it.
  scm.InstallService(u"Going");
  ASSERT_EQ(scm.OpenService(manager, u"Going", kClientAccess, &service), 0u);
  scm.RemoveService(u"Going");
  EXPECT_FALSE(scm.IsInstalled(u"Going"));
  EXPECT_EQ(Query().dwCurrentState, svc::kRunning);
  Close();
}

// Config finds the service regardless of case. The NUL-separated dependency list comes back split
// into names, the service type defaults to own process, and a created service starts stopped.
TEST_F(SimScmTest, CreateKeepsWhatWasPassedAndDeleteCompletesOnClose) {
  ASSERT_EQ(scm.OpenManager(svc::kManagerAllAccess, &manager), 0u);
  ServiceCreateParams p;
  p.serviceName = u"TALVMON";
  p.displayName = u"TALV Wardstone";
  p.binaryPathName = u"C:\\TALV\\talvmon.exe -Service";
  p.startType = 2;
  p.dependencies = u"RPCSS\0zvdriver\0";
  p.serviceStartName = u".\\svc";
  ScHandle created = 0;
  ASSERT_EQ(scm.CreateService(manager, p, &created), 0u);
  auto config = scm.Config(u"talvmon");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->displayName, u"TALV Wardstone");
  EXPECT_EQ(config->imagePath, u"C:\\TALV\\talvmon.exe -Service");
  EXPECT_EQ(config->dependencies, (std::vector<std::u16string>{u"RPCSS", u"zvdriver"}));
  EXPECT_EQ(config->account, u".\\svc");
  EXPECT_EQ(config->startType, 2u);
  EXPECT_EQ(config->serviceType, svc::kWin32OwnProcess);
  EXPECT_EQ(scm.State(u"TALVMON"), svc::kStopped);

  ScHandle dup = 0;
  // A duplicate create fails without opening a handle, so one service handle stays open.
  EXPECT_EQ(scm.CreateService(manager, p, &dup), err::kServiceExists);
  EXPECT_EQ(scm.OpenServiceCount(), 1u);

  // Deleting only marks the service. It stays installed while `created` is open, a create with its
  // name is refused as marked for delete, and closing the last handle removes it. Created lists
  // only the successful create.
  ASSERT_EQ(scm.DeleteService(created), 0u);
  EXPECT_TRUE(scm.IsInstalled(u"TALVMON")) << "still there while a handle is open";
  EXPECT_EQ(scm.CreateService(manager, p, &dup), err::kServiceMarkedForDelete);
  EXPECT_EQ(scm.CloseHandle(created), 0u);
  EXPECT_FALSE(scm.IsInstalled(u"TALVMON"));
  EXPECT_EQ(scm.Created().size(), 1u);
  EXPECT_EQ(scm.Deleted(), (std::vector<std::u16string>{u"TALVMON"}));
  Close();
}

TEST_F(SimScmTest, ManagerWithoutCreateRightCannotCreate) {
  // A manager opened with connect only lacks the create right, so nothing is installed.
  ASSERT_EQ(scm.OpenManager(0x0001 /* SC_MANAGER_CONNECT */, &manager), 0u);
  ServiceCreateParams p;
  p.serviceName = u"TALVMON";
  p.binaryPathName = u"C:\\talvmon.exe";
  ScHandle h = 0;
  EXPECT_EQ(scm.CreateService(manager, p, &h), err::kAccessDenied);
  EXPECT_FALSE(scm.IsInstalled(u"TALVMON"));
  Close();
}

// Manager and service handles are counted apart, and opening "a" gives a second handle to A. Once
// closed, a handle is invalid.
TEST_F(SimScmTest, CountsManagerAndServiceHandlesApart) {
  scm.InstallService(u"A");
  Open(u"A");
  ScHandle second = 0;
  ASSERT_EQ(scm.OpenService(manager, u"a", kClientAccess, &second), 0u);
  EXPECT_EQ(scm.OpenManagerCount(), 1u);
  EXPECT_EQ(scm.OpenServiceCount(), 2u);
  EXPECT_EQ(scm.CloseHandle(second), 0u);
  EXPECT_EQ(scm.CloseHandle(second), err::kInvalidHandle);
  Close();
}

// Each injected fault fails just the next call of its kind and leaves no trace. Outputs keep their
// sentinels and counts do not change. A failed query is not counted, a failed control records no
// stop request and leaves A running, a failed create installs nothing, and a failed delete records
// nothing.
TEST_F(SimScmTest, EveryOperationCanBeMadeToFail) {
  scm.InstallService(u"A");
  ScHandle h = 0x99;
  scm.faults().FailNext(Op::OpenManager, err::kAccessDenied);
  EXPECT_EQ(scm.OpenManager(svc::kManagerAllAccess, &h), err::kAccessDenied);
  EXPECT_EQ(h, 0x99u);
  EXPECT_EQ(scm.OpenManagerCount(), 0u);

  ASSERT_EQ(scm.OpenManager(svc::kManagerAllAccess, &manager), 0u);
  scm.faults().FailNext(Op::OpenService, 1450);
  EXPECT_EQ(scm.OpenService(manager, u"A", kClientAccess, &h), 1450u);
  EXPECT_EQ(h, 0x99u);
  ASSERT_EQ(scm.OpenService(manager, u"A", kClientAccess, &service), 0u);

  ServiceStatus st;
  st.dwCurrentState = 42;
  scm.faults().FailNext(Op::QueryStatus, err::kServiceDoesNotExist);
  EXPECT_EQ(scm.QueryStatus(service, &st), err::kServiceDoesNotExist);
  EXPECT_EQ(st.dwCurrentState, 42u);
  EXPECT_EQ(scm.QueryCount(u"A"), 0u);

  scm.faults().FailNext(Op::Control, err::kBrokenPipe);
  EXPECT_EQ(scm.Control(service, svc::kControlStop, nullptr), err::kBrokenPipe);
  EXPECT_TRUE(scm.StopRequests().empty()) << "a failed call never reached the service";
  EXPECT_EQ(scm.State(u"A"), svc::kRunning);

  scm.faults().FailNext(Op::Start, 1058);
  EXPECT_EQ(scm.Start(service), 1058u);

  ServiceCreateParams p;
  p.serviceName = u"B";
  p.binaryPathName = u"C:\\b.exe";
  scm.faults().FailNext(Op::Create, err::kAccessDenied);
  EXPECT_EQ(scm.CreateService(manager, p, &h), err::kAccessDenied);
  EXPECT_FALSE(scm.IsInstalled(u"B"));

  ScHandle all = 0;
  ASSERT_EQ(scm.OpenService(manager, u"A", svc::kAllAccess, &all), 0u);
  scm.faults().FailNext(Op::Delete, err::kAccessDenied);
  EXPECT_EQ(scm.DeleteService(all), err::kAccessDenied);
  EXPECT_TRUE(scm.Deleted().empty());

  scm.faults().FailNext(Op::Close, err::kInvalidHandle);
  EXPECT_EQ(scm.CloseHandle(all), err::kInvalidHandle);
  // Both `service` and `all` are still open after the failed close.
  EXPECT_EQ(scm.OpenServiceCount(), 2u) << "a failed close keeps the handle open";
  EXPECT_EQ(scm.CloseHandle(all), 0u);
  Close();
}

// --- the dispatcher side ------------------------------------------------

// A small service main and handler in the shape the service runtime has:
// the handler reports stop-pending and wakes the main, which reports
// stopped from its own thread.
struct FakeRuntime {
  SimServiceManager* scm = nullptr;
  // Filled by RegisterControlHandler and used by every status report.
  StatusHandle status = 0;
  WinError registerResult = 0;
  // Guards stopRequested, released and mainDone; one condition variable serves the handler, the
  // main and the test.
  std::mutex mutex;
  std::condition_variable stop;
  bool stopRequested = false;
  // The main waits after its stopped report until `released`.
  bool holdAfterStopped = false, released = false, mainDone = false;
  std::vector<std::u16string> argv0;
  // A main whose handler cannot be registered ends the process, or returns.
  bool endProcessWithoutHandler = false;
};
// The handler and the main are plain function pointers with no context argument, so they reach the
// fixture's runtime through this global, which is set in SetUp and cleared in TearDown.
FakeRuntime* g_runtime = nullptr;

// Every report gives own-process type and accepts stop; the result of SetStatus is ignored.
void Report(std::uint32_t state) {
  ServiceStatus st;
  st.dwServiceType = svc::kWin32OwnProcess;
  st.dwCurrentState = state;
  st.dwControlsAccepted = svc::kAcceptStop;
  g_runtime->scm->SetStatus(g_runtime->status, st);
}

// Only stop is acted on, though other controls still reach this handler. The stop-pending report
// is made before stopRequested is set, so it always comes before the main's stopped report.
void FakeHandler(std::uint32_t control) {
  if (control != svc::kControlStop) return;
  Report(svc::kStopPending);
  std::lock_guard<std::mutex> lock(g_runtime->mutex);
  g_runtime->stopRequested = true;
  g_runtime->stop.notify_all();
}

void FakeMain(std::uint32_t argc, char16_t** argv) {
  if (argc > 0) g_runtime->argv0.emplace_back(argv[0]);
  g_runtime->registerResult =
      g_runtime->scm->RegisterControlHandler(u"TALVMON", &FakeHandler, &g_runtime->status);
  // Without a handler the main makes no report; if told to, it first tells the simulated manager
  // that the process ended.
  if (g_runtime->registerResult != 0) {
    if (g_runtime->endProcessWithoutHandler) g_runtime->scm->ProcessEnded();
    return;
  }
  Report(svc::kStartPending);
  Report(svc::kRunning);
  std::unique_lock<std::mutex> lock(g_runtime->mutex);
  // The predicate also covers a stop handled before this wait starts, since the flag is then
  // already set.
  g_runtime->stop.wait(lock, [] { return g_runtime->stopRequested; });
  lock.unlock();
  // The dispatcher returns at this report; what follows may run after the
  // test body (the runtime outlives the SCM, which joins this thread).
  FakeRuntime* rt = g_runtime;
  Report(svc::kStopped);
  lock.lock();
  // rt is used because TearDown may already have cleared g_runtime. With holdAfterStopped false
  // the predicate is true at once; otherwise the main waits until the test sets released.
  rt->stop.wait(lock, [rt] { return !rt->holdAfterStopped || rt->released; });
  // mainDone is set and announced under the lock so that the test's wait_for sees it.
  rt->mainDone = true;
  rt->stop.notify_all();
}

class SimDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime.scm = &scm;
    g_runtime = &runtime;
  }
  void TearDown() override { g_runtime = nullptr; }

  SimClock clock;
  // runtime is declared before scm, so scm is destroyed first, while runtime is still alive for
  // any main thread that is running then.
  FakeRuntime runtime;
  SimServiceManager scm{clock};
};

// Without SetStartedByScm the dispatcher fails before running the main, and no handler can be
// registered.
TEST_F(SimDispatcherTest, NotStartedByTheScmFailsAtOnceWithoutRunningMain) {
  EXPECT_EQ(scm.StartDispatcher(u"TALVMON", &FakeMain), err::kFailedServiceControllerConnect);
  EXPECT_TRUE(runtime.argv0.empty());
  StatusHandle h = 0;
  EXPECT_EQ(scm.RegisterControlHandler(u"TALVMON", &FakeHandler, &h),
            err::kFailedServiceControllerConnect)
      << "no handler without a dispatcher";
}

// StartDispatcher blocks its caller until the stopped report, so it runs on its own thread here,
// and the test waits for running before sending controls.
TEST_F(SimDispatcherTest, MainOnItsOwnThreadHandlerOnTheCallersAndReturnAfterStop) {
  scm.SetStartedByScm(true);
  WinError result = 0xFFFF;
  std::thread::id callerThread;
  std::thread processMain([&] {
    callerThread = std::this_thread::get_id();
    result = scm.StartDispatcher(u"TALVMON", &FakeMain);
  });
  ASSERT_TRUE(scm.WaitForReportedState(svc::kRunning, 10s));
  EXPECT_TRUE(scm.DispatcherRunning());
  scm.SendControl(svc::kControlInterrogate);  // the handler ignores it
  scm.SendControl(svc::kControlStop);
  processMain.join();
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(scm.DispatcherRunning());

  EXPECT_EQ(runtime.argv0, (std::vector<std::u16string>{u"TALVMON"}));
  // The handler runs on the dispatcher's calling thread, and the main runs on a thread of its own.
  EXPECT_EQ(scm.DispatcherThread(), callerThread);
  EXPECT_NE(scm.ServiceThread(), callerThread);

  auto calls = scm.HandlerCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].control, svc::kControlInterrogate);
  EXPECT_EQ(calls[1].control, svc::kControlStop);
  for (const auto& c : calls) EXPECT_EQ(c.thread, callerThread);

  auto reports = scm.Statuses();
  ASSERT_EQ(reports.size(), 4u);
  const std::uint32_t states[] = {svc::kStartPending, svc::kRunning, svc::kStopPending,
                                  svc::kStopped};
  // The stop-pending report comes from the handler on the caller's thread; the other three come
  // from the main's thread.
  const std::thread::id threads[] = {scm.ServiceThread(), scm.ServiceThread(), callerThread,
                                     scm.ServiceThread()};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i].status.dwCurrentState, states[i]) << i;
    EXPECT_EQ(reports[i].status.dwServiceType, svc::kWin32OwnProcess);
    EXPECT_EQ(reports[i].status.dwControlsAccepted, svc::kAcceptStop);
    EXPECT_EQ(reports[i].thread, threads[i]) << i;
  }
}

// The dispatcher has returned while the main is still held after its stopped report; the test then
// releases the main and waits up to 10 s for it to finish.
TEST_F(SimDispatcherTest, ReturnsAtTheStoppedReportWithoutWaitingForTheMain) {
  scm.SetStartedByScm(true);
  runtime.holdAfterStopped = true;
  WinError result = 0xFFFF;
  std::thread processMain([&] { result = scm.StartDispatcher(u"TALVMON", &FakeMain); });
  ASSERT_TRUE(scm.WaitForReportedState(svc::kRunning, 10s));
  scm.SendControl(svc::kControlStop);
  processMain.join();
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(scm.DispatcherRunning());
  // Reading mainDone and setting released under the mutex keeps them in step with the main's wait.
  std::unique_lock<std::mutex> lock(runtime.mutex);
  EXPECT_FALSE(runtime.mainDone);
  runtime.released = true;
  runtime.stop.notify_all();
  EXPECT_TRUE(runtime.stop.wait_for(lock, 10s, [this] { return runtime.mainDone; }));
}

// A service main that reports what the test queues, and a handler that
// only counts (or, when told, reports stop pending for a stop).
struct ScriptedRuntime {
  SimServiceManager* scm = nullptr;
  StatusHandle status = 0;
  std::mutex mutex;
  std::condition_variable changed;
  // Reports the main makes, in order, as (state, accepted) pairs; guarded by mutex.
  std::deque<std::pair<std::uint32_t, std::uint32_t>> reports;  // state, accepted
  // Controls the handler finished, in order; guarded by mutex.
  std::vector<std::uint32_t> handled;
  bool stopPendingOnStop = false;
};
ScriptedRuntime* g_script = nullptr;

void ScriptedReport(std::uint32_t state, std::uint32_t accepted) {
  ServiceStatus st;
  st.dwServiceType = svc::kWin32OwnProcess;
  st.dwCurrentState = state;
  st.dwControlsAccepted = accepted;
  (void)g_script->scm->SetStatus(g_script->status, st);
}

void ScriptedHandler(std::uint32_t control) {
  // Slow enough that a control answered before its handler ran would show.
  std::this_thread::sleep_for(5ms);
  // Reporting stop pending before recording the control means any control sent after this one
  // meets a stop-pending service.
  if (control == svc::kControlStop && g_script->stopPendingOnStop)
    ScriptedReport(svc::kStopPending, 0);
  std::lock_guard<std::mutex> lock(g_script->mutex);
  g_script->handled.push_back(control);
}

// Reports nothing until the test queues a report, so at first the service is start pending and
// accepts nothing. It returns after reporting stopped.
void ScriptedMain(std::uint32_t, char16_t**) {
  if (g_script->scm->RegisterControlHandler(u"TALVMON", &ScriptedHandler, &g_script->status) != 0)
    return;
  for (;;) {
    std::unique_lock<std::mutex> lock(g_script->mutex);
    g_script->changed.wait(lock, [] { return !g_script->reports.empty(); });
    auto [state, accepted] = g_script->reports.front();
    g_script->reports.pop_front();
    // The lock is dropped before reporting so the handler, which takes the same mutex, is not kept
    // waiting during the report.
    lock.unlock();
    ScriptedReport(state, accepted);
    if (state == svc::kStopped) return;
  }
}

class SimControlTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script.scm = &scm;
    g_script = &script;
    scm.SetStartedByScm(true);
    // StartDispatcher blocks, so each test's dispatcher runs on `process`.
    process = std::thread([this] { (void)scm.StartDispatcher(u"TALVMON", &ScriptedMain); });
  }
  void TearDown() override {
    // Unless the test already reported stopped, this final report lets the main return and the
    // dispatcher end, so join does not block for ever.
    if (!ended) Report(svc::kStopped, 0);
    process.join();
    g_script = nullptr;
  }
  // Queues the report, then polls Statuses for up to 10 s until it grows, so the next control is
  // sent only after the manager has the new state.
  void Report(std::uint32_t state, std::uint32_t accepted) {
    const std::size_t before = scm.Statuses().size();
    {
      std::lock_guard<std::mutex> lock(script.mutex);
      script.reports.emplace_back(state, accepted);
    }
    script.changed.notify_all();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (scm.Statuses().size() == before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
  }
  std::size_t Handled() {
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.handled.size();
  }

  SimClock clock;
  SimServiceManager scm{clock};
  ScriptedRuntime script;
  std::thread process;
  // Set by a test that already reported stopped.
  bool ended = false;
};

// By the rows: stop pending refuses every control as unable to accept it; start pending refuses
// interrogate whatever is accepted; running and paused deliver interrogate even with nothing
// accepted; and stop is delivered only when kAcceptStop is set.
TEST_F(SimControlTableTest, StateTimesAcceptedTimesControlAsTheManagersTableSays) {
  struct Row {
    std::uint32_t state, accepted, control;
    WinError expected;  // 0: delivered, and handled before SendControl returned
  };
  constexpr std::uint32_t kStop = svc::kControlStop, kAsk = svc::kControlInterrogate;
  constexpr std::uint32_t kTakes = svc::kAcceptStop;
  const Row rows[] = {
      {svc::kStartPending, kTakes, kStop, 0},
      {svc::kStartPending, 0, kStop, err::kInvalidServiceControl},
      {svc::kStartPending, kTakes, kAsk, err::kServiceCannotAcceptCtrl},
      {svc::kStartPending, 0, kAsk, err::kServiceCannotAcceptCtrl},
      {svc::kRunning, kTakes, kStop, 0},
      {svc::kRunning, 0, kStop, err::kInvalidServiceControl},
      {svc::kRunning, kTakes, kAsk, 0},
      {svc::kRunning, 0, kAsk, 0},
      {svc::kPaused, kTakes, kStop, 0},
      {svc::kPaused, 0, kStop, err::kInvalidServiceControl},
      {svc::kPaused, 0, kAsk, 0},
      {svc::kStopPending, kTakes, kStop, err::kServiceCannotAcceptCtrl},
      {svc::kStopPending, 0, kStop, err::kServiceCannotAcceptCtrl},
      {svc::kStopPending, kTakes, kAsk, err::kServiceCannotAcceptCtrl},
  };
  // Before its first report the service is start pending and accepts nothing.
  EXPECT_EQ(scm.SendControl(kStop), err::kInvalidServiceControl);
  EXPECT_EQ(scm.SendControl(kAsk), err::kServiceCannotAcceptCtrl);
  for (const Row& r : rows) {
    Report(r.state, r.accepted);
    const std::size_t before = Handled();
    EXPECT_EQ(scm.SendControl(r.control), r.expected)
        << "state " << r.state << " accepted " << r.accepted << " control " << r.control;
    // Handled is read right after SendControl returns, so a delivered control must already have
    // run its handler.
    EXPECT_EQ(Handled(), before + (r.expected == 0 ? 1 : 0))
        << "state " << r.state << " control " << r.control
        << ": a delivered control returns after its handler, a refused one never runs it";
  }
}

// Both threads send stop at once. Controls are delivered one at a time, and the 5 ms handler
// reports stop pending before it finishes, so the later one meets stop pending and is refused.
// Only one handler run happens, in either order.
TEST_F(SimControlTableTest, TwoQuickStopsGoOneAtATimeAndTheSecondMeetsStopPending) {
  script.stopPendingOnStop = true;
  Report(svc::kRunning, svc::kAcceptStop);
  WinError first = 0xFFFF, second = 0xFFFF;
  std::thread a([&] { first = scm.SendControl(svc::kControlStop); });
  std::thread b([&] { second = scm.SendControl(svc::kControlStop); });
  a.join();
  b.join();
  EXPECT_EQ(Handled(), 1u);
  EXPECT_TRUE((first == 0 && second == err::kServiceCannotAcceptCtrl) ||
              (second == 0 && first == err::kServiceCannotAcceptCtrl))
      << first << " " << second;
}

// The stopped report ends the main, so `ended` keeps TearDown from queuing another report.
TEST_F(SimControlTableTest, EveryControlToAStoppedServiceGives1062) {
  Report(svc::kStopped, svc::kAcceptStop);
  ended = true;
  EXPECT_EQ(scm.SendControl(svc::kControlStop), err::kServiceNotActive);
  EXPECT_EQ(scm.SendControl(svc::kControlInterrogate), err::kServiceNotActive);
}

TEST_F(SimDispatcherTest, AMainWithoutHandlerReturnsOnlyWhenItEndsTheProcess) {
  scm.SetStartedByScm(true);
  // Windows' dispatcher would wait for ever without the process's end.
  scm.SetHangLimit(50ms);
  for (bool ends : {true, false}) {
    runtime.endProcessWithoutHandler = ends;
    // FailNext is re-armed on each pass because it fails one call only.
    scm.faults().FailNext(Op::RegisterControlHandler, err::kInvalidParameter);
    EXPECT_EQ(scm.StartDispatcher(u"TALVMON", &FakeMain), 0u);
    EXPECT_EQ(runtime.registerResult, err::kInvalidParameter);
    // The dispatcher returns 0 in both cases, but it counts as hung after the 50 ms limit only
    // when the main returned without ending the process.
    EXPECT_EQ(scm.DispatcherHung(), !ends);
  }
  EXPECT_TRUE(scm.Statuses().empty());
}

TEST_F(SimDispatcherTest, WrongNameFailedStatusAndSecondDispatcher) {
  scm.SetStartedByScm(true);
  // Statics, because the lambda passed as the main captures nothing and so converts to a function
  // pointer; statics are visible inside it without a capture.
  static SimServiceManager* s = nullptr;
  static WinError wrongName = 0, badHandle = 0, faulted = 0, nested = 0;
  s = &scm;
  EXPECT_EQ(scm.StartDispatcher(u"TALVMON",
                                [](std::uint32_t, char16_t**) {
                                  StatusHandle h = 0;
                                  wrongName = s->RegisterControlHandler(u"OTHER", &FakeHandler, &h);
                                  // Registration accepts the service's name regardless of case.
                                  ASSERT_EQ(s->RegisterControlHandler(u"talvmon", &FakeHandler, &h), 0u);
                                  ServiceStatus st;
                                  st.dwCurrentState = svc::kStopped;
                                  badHandle = s->SetStatus(h + 1, st);
                                  s->faults().FailNext(Op::SetStatus, err::kInvalidParameter);
                                  faulted = s->SetStatus(h, st);
                                  // A second dispatcher started from inside the main is refused
                                  // and never runs FakeMain, so argv0 stays empty.
                                  nested = s->StartDispatcher(u"TALVMON", &FakeMain);
                                  // Of the three stopped reports, only this one reaches the
                                  // manager.
                                  s->SetStatus(h, st);
                                }),
            0u);
  EXPECT_EQ(wrongName, 1083u);  // ERROR_SERVICE_NOT_IN_EXE
  EXPECT_EQ(badHandle, err::kInvalidHandle);
  EXPECT_EQ(faulted, err::kInvalidParameter);
  EXPECT_EQ(nested, err::kServiceAlreadyRunning);
  EXPECT_EQ(scm.Statuses().size(), 1u) << "only the report that reached the SCM is kept";
  EXPECT_TRUE(runtime.argv0.empty());
}

// The injected dispatcher fault is returned before the main runs, even when the process was
// started by the manager.
TEST_F(SimDispatcherTest, DispatcherFaultComesFirst) {
  scm.SetStartedByScm(true);
  scm.faults().FailNext(Op::StartDispatcher, err::kInvalidParameter);
  EXPECT_EQ(scm.StartDispatcher(u"TALVMON", &FakeMain), err::kInvalidParameter);
  EXPECT_TRUE(runtime.argv0.empty());
}

}  // namespace
}  // namespace talv::sim
