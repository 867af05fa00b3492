// The Service Control Manager port's contract: the same expectations against
// the simulator and against Wine's service manager with the fake service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/contract/contract_env.h"

namespace talv::contract {
namespace {

using svc::kClientAccess;  // 0x34

// Fixture for every test here. Before each test it opens a manager handle with full access.
// Afterwards it drops the test's handles and removes each installed service, then checks that the
// environment's count of open service-control handles is back where it started.
class ScmContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the manager is opened, so TearDown must release the manager handle too for
    // the two counts to match.
    handlesBefore_ = CurrentEnv().OpenScHandles();
    ASSERT_EQ(OpenManager(manager_, scm(), svc::kManagerAllAccess), 0u);
  }
  void TearDown() override {
    // Both handles are released before the installed services are removed and before the count is
    // compared; a handle still held here would show up as a leftover in that comparison.
    service_.reset();
    manager_.reset();
    // Each name recorded by Install is removed here, including when the test stopped at a failed
    // assertion.
    for (const auto& name : installed_) CurrentEnv().RemoveTestService(name);
    // Every handle a test opened was closed again.
    EXPECT_EQ(CurrentEnv().OpenScHandles(), handlesBefore_);
  }
  ServiceManager& scm() { return CurrentEnv().scm(); }

  // A service named after the test, started with `b`, opened with 0x34.
  void Install(const sim::ServiceBehaviour& b, std::uint32_t access = kClientAccess) {
    // The name is the prefix plus the current test's name, e.g.
    // TalvContractStopOfAStoppedServiceGives1062, so each test gets its own service.
    name_ = u"TalvContract" + TestName();
    // Recorded before installing, so a failed or half-done install is still cleaned up in
    // TearDown.
    installed_.push_back(name_);
    ASSERT_EQ(CurrentEnv().InstallTestService(name_, b), 0u);
    // The handle is opened through the manager from SetUp; tests that want an operation refused
    // pass narrower access than 0x34.
    ASSERT_EQ(OpenService(service_, scm(), manager_.get(), name_.c_str(), access), 0u);
  }
  ServiceStatus Query() {
    ServiceStatus st;
    // A failed query counts as a non-fatal failure, so callers still get a status back and carry
    // on.
    EXPECT_EQ(scm().QueryStatus(service_.get(), &st), 0u);
    return st;
  }
  // Polls as the shutdown does: up to 20 queries, sleeping the wait hint.
  bool PollUntilStopped(std::uint32_t* polls) {
    // On return, polls holds the number of queries made: 1 when the first query already shows
    // stopped, 21 when none of the 20 did.
    for (*polls = 1; *polls <= 20; ++*polls) {
      ServiceStatus st = Query();
      if (st.dwCurrentState == svc::kStopped) return true;
      // A zero wait hint falls back to 100 ms. With a hint of 300, the 20 queries sleep for at
      // least 19 × 300 = 5700 ms in all, well past the 1500 ms stop delay used below.
      CurrentEnv().Pause(st.dwWaitHint ? st.dwWaitHint : 100);
    }
    return false;
  }
  static std::u16string TestName() {
    std::string n = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Each char is widened on its own; test names are C++ identifiers, so this gives the same name
    // in UTF-16.
    return std::u16string(n.begin(), n.end());
  }

  long handlesBefore_ = 0;
  UniqueScHandle manager_;
  UniqueScHandle service_;
  std::u16string name_;
  std::vector<std::u16string> installed_;
};

TEST_F(ScmContract, OpeningAMissingServiceGives1060AndLeavesTheHandleAlone) {
  // Sentinel: if it is unchanged after the call, the failed open left the out-parameter unwritten.
  ScHandle h = 0x5151;
  EXPECT_EQ(scm().OpenService(manager_.get(), u"TalvNoSuchService", kClientAccess, &h),
            err::kServiceDoesNotExist);
  EXPECT_EQ(h, 0x5151u);
}

TEST_F(ScmContract, RunningServiceReportsRunningAndAcceptsStop) {
  Install({});
  ServiceStatus st = Query();
  EXPECT_EQ(st.dwCurrentState, svc::kRunning);
  EXPECT_EQ(st.dwServiceType, svc::kWin32OwnProcess);
  EXPECT_EQ(st.dwControlsAccepted & svc::kAcceptStop, svc::kAcceptStop);
}

TEST_F(ScmContract, AcceptedStopIsPendingWithItsWaitHintThenPollingReachesStopped) {
  sim::ServiceBehaviour b;
  b.waitHint = 300;
  b.stopDelayMs = 1500;
  Install(b);
  ServiceStatus st;
  // On success Control fills in the state the service reached; it is stop-pending because the stop
  // takes 1500 ms.
  ASSERT_EQ(scm().Control(service_.get(), svc::kControlStop, &st), 0u);
  EXPECT_EQ(st.dwCurrentState, svc::kStopPending);
  ServiceStatus again;
  // Sentinel: it stays 99 only if the refused control leaves the status unwritten.
  again.dwCurrentState = 99;
  EXPECT_EQ(scm().Control(service_.get(), svc::kControlStop, &again),
            err::kServiceCannotAcceptCtrl)
      << "a stop-pending service takes no further control";
  EXPECT_EQ(again.dwCurrentState, 99u) << "a failed control returns no status";
  // For Start, a stop-pending service still counts as running.
  EXPECT_EQ(scm().Start(service_.get()), err::kServiceAlreadyRunning);
  st = Query();
  EXPECT_EQ(st.dwCurrentState, svc::kStopPending);
  EXPECT_EQ(st.dwWaitHint, 300u);
  std::uint32_t polls = 0;
  ASSERT_TRUE(PollUntilStopped(&polls));
  // Two or more polls means the first query still saw stop-pending, so the stop did not take
  // effect at once.
  EXPECT_GE(polls, 2u) << "the service stays stop-pending for a while";
  // Stopped now: a further stop finds nothing to stop.
  st.dwCurrentState = 99;
  EXPECT_EQ(scm().Control(service_.get(), svc::kControlStop, &st), err::kServiceNotActive);
  EXPECT_EQ(st.dwCurrentState, 99u) << "a failed control returns no status";
}

TEST_F(ScmContract, StopOfAStoppedServiceGives1062) {
  Install({});
  // A null status pointer asks for the control without a status back.
  ASSERT_EQ(scm().Control(service_.get(), svc::kControlStop, nullptr), 0u);
  std::uint32_t polls = 0;
  ASSERT_TRUE(PollUntilStopped(&polls));
  EXPECT_EQ(scm().Control(service_.get(), svc::kControlStop, nullptr), err::kServiceNotActive);
}

TEST_F(ScmContract, ServiceNotAcceptingStopGives1052AndKeepsRunning) {
  sim::ServiceBehaviour b;
  b.acceptStop = false;
  Install(b);
  // Masking with the accept-stop bit checks that the behaviour's acceptStop = false reaches the
  // reported status.
  EXPECT_EQ(Query().dwControlsAccepted & svc::kAcceptStop, 0u);
  ServiceStatus st;
  st.dwCurrentState = 99;
  EXPECT_EQ(scm().Control(service_.get(), svc::kControlStop, &st), err::kInvalidServiceControl);
  EXPECT_EQ(st.dwCurrentState, 99u) << "a failed control returns no status";
  EXPECT_EQ(Query().dwCurrentState, svc::kRunning);
  EXPECT_EQ(scm().Start(service_.get()), err::kServiceAlreadyRunning);
}

TEST_F(ScmContract, PausedServiceReportsPaused) {
  sim::ServiceBehaviour b;
  b.state = svc::kPaused;
  Install(b);
  EXPECT_EQ(Query().dwCurrentState, svc::kPaused);
  // A paused service takes the stop as well and goes on to stopped.
  ASSERT_EQ(scm().Control(service_.get(), svc::kControlStop, nullptr), 0u);
  std::uint32_t polls = 0;
  EXPECT_TRUE(PollUntilStopped(&polls));
}

TEST_F(ScmContract, StartPendingServiceReportsStartPending) {
  sim::ServiceBehaviour b;
  b.state = svc::kStartPending;
  Install(b);
  EXPECT_EQ(Query().dwCurrentState, svc::kStartPending);
  // It says it takes the stop while starting, as the monitor service does.
  // The manager then delivers a stop to it as to a running service
  // (ControlService, Remarks: the table of the manager's action per state);
  // Wine does, and so does the simulator (sim_scm_test). Only other
  // controls, and any control to a stop-pending service, get 1061.
  EXPECT_EQ(Query().dwControlsAccepted & svc::kAcceptStop, svc::kAcceptStop);
}

TEST_F(ScmContract, HandleWithoutTheRightAccessIsRefused) {
  // This handle has query-status access only, so stop is refused while queries still work.
  Install({}, svc::kQueryStatus);
  EXPECT_EQ(scm().Control(service_.get(), svc::kControlStop, nullptr), err::kAccessDenied);
  EXPECT_EQ(Query().dwCurrentState, svc::kRunning);
  UniqueScHandle client;
  // A second handle with the client access 0x34, to try a control that this access does not grant.
  ASSERT_EQ(OpenService(client, scm(), manager_.get(), name_.c_str(), kClientAccess), 0u);
  EXPECT_EQ(scm().Control(client.get(), svc::kControlInterrogate, nullptr), err::kAccessDenied)
      << "0x34 does not include SERVICE_INTERROGATE";
  UniqueScHandle config;
  // Query-config access alone does not let status be queried.
  ASSERT_EQ(OpenService(config, scm(), manager_.get(), name_.c_str(), svc::kQueryConfig), 0u);
  ServiceStatus st;
  EXPECT_EQ(scm().QueryStatus(config.get(), &st), err::kAccessDenied);
}

TEST_F(ScmContract, RunningServiceMarkedForDeletionGoesOnceStoppedAndClosed) {
  Install({});
  UniqueScHandle owner;
  ASSERT_EQ(OpenService(owner, scm(), manager_.get(), name_.c_str(), svc::kStop | svc::kDelete |
                                                                        svc::kQueryStatus),
            0u);
  // DeleteService only marks the service, because it is still running.
  ASSERT_EQ(scm().DeleteService(owner.get()), 0u);
  owner.reset();
  // With every handle closed, the running service must still be there for the reopen below.
  service_.reset();
  UniqueScHandle again;
  ASSERT_EQ(OpenService(again, scm(), manager_.get(), name_.c_str(), kClientAccess), 0u)
      << "a running service stays until it stops";
  ASSERT_EQ(scm().Control(again.get(), svc::kControlStop, nullptr), 0u);
  // Moved into service_ because PollUntilStopped queries through service_; TearDown then releases
  // it.
  service_ = std::move(again);
  std::uint32_t polls = 0;
  ASSERT_TRUE(PollUntilStopped(&polls));
  // Closed so that no handle of the test keeps the marked entry alive.
  service_.reset();
  // Wine removes the entry when the service's process has gone, a moment
  // after the stopped state shows.
  WinError open = err::kSuccess;
  // Up to 50 attempts, with a 100 ms pause after each successful open, so about 5 s in all. Each
  // probe's handle h is released at the end of its pass, so the probe itself holds nothing open.
  for (int i = 0; i < 50 && open != err::kServiceDoesNotExist; ++i) {
    UniqueScHandle h;
    open = OpenService(h, scm(), manager_.get(), name_.c_str(), kClientAccess);
    if (open == err::kSuccess) CurrentEnv().Pause(100);
  }
  EXPECT_EQ(open, err::kServiceDoesNotExist);
}

TEST_F(ScmContract, CreateQueryDeleteRoundTrip) {
  const std::u16string name = u"TalvContractCreated";
  std::u16string image = CurrentEnv().ServiceImagePath();
  ServiceCreateParams p;
  p.serviceName = name.c_str();
  p.displayName = u"TALV Contract Created";
  p.binaryPathName = image.c_str();
  // Double-null-terminated list: the explicit \0 after each name, plus the literal's implicit one,
  // ends it.
  p.dependencies = u"RpcSs\0EventLog\0";
  {
    // A leftover from an aborted run would make the creation fail.
    UniqueScHandle old;
    // OpenService returns 0 on success; the leftover's deletion result is not checked.
    if (OpenService(old, scm(), manager_.get(), name.c_str(), svc::kAllAccess) == 0)
      scm().DeleteService(old.get());
  }
  UniqueScHandle created;
  ASSERT_EQ(CreateService(created, scm(), manager_.get(), p), 0u);
  ServiceStatus st;
  ASSERT_EQ(scm().QueryStatus(created.get(), &st), 0u);
  EXPECT_EQ(st.dwCurrentState, svc::kStopped);

  UniqueScHandle twice;
  EXPECT_EQ(CreateService(twice, scm(), manager_.get(), p), err::kServiceExists);
  // After the refused creation, the out-handle stays empty.
  EXPECT_FALSE(twice);

  UniqueScHandle reopened;
  // The name is reopened with different letter case.
  ASSERT_EQ(OpenService(reopened, scm(), manager_.get(), u"talvcontractCREATED", svc::kQueryConfig),
            0u)
      << "service names compare without regard to case";
  EXPECT_EQ(scm().DeleteService(reopened.get()), err::kAccessDenied)
      << "deleting needs DELETE access";
  // Changed in place: what is "no change" stays.
  ServiceCreateParams change;
  // kNoChange keeps the type, start type and error control from creation; the type is checked
  // after the change.
  change.serviceType = change.startType = change.errorControl = svc::kNoChange;
  change.displayName = u"TALV Contract Changed";
  change.binaryPathName = image.c_str();
  EXPECT_EQ(scm().ChangeConfig(reopened.get(), change), err::kAccessDenied)
      << "changing needs SERVICE_CHANGE_CONFIG";
  reopened.reset();
  EXPECT_EQ(scm().ChangeConfig(created.get(), change), 0u);
  ASSERT_EQ(scm().QueryStatus(created.get(), &st), 0u);
  EXPECT_EQ(st.dwServiceType, svc::kWin32OwnProcess);

  EXPECT_EQ(scm().DeleteService(created.get()), 0u);
  // Once marked for deletion, both a config change and a second delete fail with the
  // marked-for-delete error.
  EXPECT_EQ(scm().ChangeConfig(created.get(), change), err::kServiceMarkedForDelete);
  EXPECT_EQ(scm().DeleteService(created.get()), err::kServiceMarkedForDelete);
  {
    // Marked, but still there while a handle to it is open.
    UniqueScHandle marked;
    EXPECT_EQ(OpenService(marked, scm(), manager_.get(), name.c_str(), svc::kQueryStatus), 0u);
    UniqueScHandle again;
    // Creating the same name while it is marked fails with marked-for-delete, not with the exists
    // error.
    EXPECT_EQ(CreateService(again, scm(), manager_.get(), p), err::kServiceMarkedForDelete);
  }
  // This closes the last handle; the service never ran, so the entry is expected to be gone right
  // after.
  created.reset();
  ScHandle h = 0;
  EXPECT_EQ(scm().OpenService(manager_.get(), name.c_str(), svc::kQueryConfig, &h),
            err::kServiceDoesNotExist);
}

TEST_F(ScmContract, ClosingAClosedHandleFails) {
  ScHandle h = 0;
  ASSERT_EQ(scm().OpenManager(svc::kManagerAllAccess, &h), 0u);
  ASSERT_EQ(scm().CloseHandle(h), 0u);
  EXPECT_EQ(scm().CloseHandle(h), err::kInvalidHandle);
}

// Under Wine this takes about ten seconds; it runs once.
TEST_F(ScmContract, DispatcherInAPlainProcessFailsWith1063) {
  // Static, so the captureless lambda can set it.
  static bool mainRan = false;
  // The process was not started by a service manager, so the dispatcher fails with 1063 and never
  // calls the service main.
  EXPECT_EQ(scm().StartDispatcher(u"TalvContractDispatcher",
                                  [](std::uint32_t, char16_t**) { mainRan = true; }),
            err::kFailedServiceControllerConnect);
  EXPECT_FALSE(mainRan);
}

}  // namespace
}  // namespace talv::contract
