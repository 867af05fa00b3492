// The registration commands: what "-Service", "-RegServer" and
// "-UnregServer" leave in the registry and the service manager, the messages
// of their failures (boxes, or events and standard error where no one sees
// a box), and their results.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "monitor/settings.h"
#include "platform/sim/sim_platform.h"
#include "registration/event_source.h"
#include "resources/messages.h"
#include "service/service_host.h"
#include "tests/unit/registry_script_fixture.h"

namespace talv {
namespace {

using sim::SimServiceManager;
using talv::testing::kExeKey;
using talv::testing::kIdentityKey;

constexpr char16_t kExe[] = u"C:\\Program Files\\TALV\\talvmon.exe";
constexpr std::uint32_t kDisabled = 4;  // SERVICE_DISABLED
constexpr char16_t kTypeLibPathKey[] = u"TypeLib\\{6A1C7E51-3B94-4D0F-9E21-5C8A7D3F0B16}\\1.0\\0\\win64";
constexpr char16_t kSourceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TALV Wardstone";

// Each case gets a fresh simulated platform that carries the registry script and the type library
// in kExe. TearDown then checks that the command released every registry key, service manager
// handle and loaded resource, and undid each successful COM initialisation.
class RegistrationTest : public ::testing::Test {
 protected:
  // The order matters. The module file name is set first because resources are stored under that
  // path. host.Setup runs last, so it sees the finished platform.
  void SetUp() override {
    sim.system.SetModuleFileName(kExe);
    std::string script = talv::testing::CarriedScriptBytes();
    // With an empty script every registration would fail for an unrelated reason. A fatal failure
    // in SetUp makes GoogleTest skip the case body.
    ASSERT_FALSE(script.empty());
    sim.resources.AddResource(kExe, u"REGISTRY", 100, script.data(), script.size());
    // The script is loaded through the executable's short path.
    char16_t shortPath[260] = {};
    // ShortPathName returns 0 when it yields no name. Only when it yields one is the same script
    // stored under the short path as well, so the lookup finds it by either path.
    if (sim.system.ShortPathName(kExe, shortPath, 260) != 0)
      sim.resources.AddResource(shortPath, u"REGISTRY", 100, script.data(), script.size());
    // Without the embedded library, registration fails at the type library step.
    // FailedFirstInstallationIsTheExitCodeAndTakesBackWhatItWrote relies on this by removing the
    // file.
    CarryTypeLibrary();
    // "AppID" exists on every Windows machine; the script never creates it.
    sim.registry.PutKey(reg::kClassesRoot, u"AppID\\{00000000-0000-0000-0000-000000000001}");
    // The 100 passed here is the same id the REGISTRY resources were added under in SetUp.
    host.Setup(ProgramClassTable(), 0, 100);
  }
  void TearDown() override {
    // These checks run after every case, success or failure, so each error path must also close
    // what it opened.
    EXPECT_EQ(sim.registry.OpenKeyCount(), 0u);
    EXPECT_EQ(sim.scm.OpenHandleCount(), 0u);
    EXPECT_EQ(sim.resources.LoadedCount(), 0u);
    // Only successful Initialize calls are counted, so a failed CoInitialize must not be paired
    // with an Uninitialize. For example, two successes and one failure require exactly two
    // Uninitialize calls.
    std::size_t initialised = 0;
    for (const auto& c : sim.com.CallsOf(sim::SimCom::Op::Initialize))
      if (com::Succeeded(c.result)) ++initialised;
    EXPECT_EQ(initialised, sim.com.CallsOf(sim::SimCom::Op::Uninitialize).size());
  }
  void CarryTypeLibrary();
  // Checks that every box carries the program caption and style 0, and returns only the texts.
  // sim.ui keeps every box of the case, so callers compare whole sequences or look at back().
  std::vector<std::u16string> Boxes() {
    std::vector<std::u16string> out;
    for (const auto& b : sim.ui.Boxes()) {
      EXPECT_EQ(b.caption, u"TALVMON");
      EXPECT_EQ(b.style, 0u);
      out.push_back(b.text);
    }
    return out;
  }
  // The event source's message file and types, or false when the key is missing.
  bool EventSourceNamesTheExecutable() {
    // Returns false only when the key is missing. Wrong values still return true but record their
    // own expectation failures, so the caller's EXPECT_TRUE does not hide them.
    if (!sim.registry.HasKey(reg::kLocalMachine, kSourceKey)) return false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> types;
    // A null data pointer reads just the value's type.
    EXPECT_TRUE(sim.registry.Get(reg::kLocalMachine, kSourceKey, u"EventMessageFile", &type, nullptr));
    EXPECT_EQ(type, reg::kExpandSz);
    EXPECT_EQ(sim.registry.GetString(reg::kLocalMachine, kSourceKey, u"EventMessageFile"), kExe)
        << "the full path, unquoted";
    EXPECT_TRUE(sim.registry.Get(reg::kLocalMachine, kSourceKey, u"TypesSupported", &type, &types));
    EXPECT_EQ(type, reg::kDword);
    // TypesSupported is compared byte by byte, as the four bytes of its DWORD data.
    EXPECT_EQ(types, (std::vector<std::uint8_t>{7, 0, 0, 0}));
    return true;
  }
  std::u16string Identity(const char16_t* value) {
    // A null name becomes the empty name, which is the key's default value.
    // ServiceSwitchRegistersIdentityServiceAndTypeLibrary expects that value to read TALVMON.
    return sim.registry.GetString(reg::kClassesRoot, kIdentityKey, value ? value : u"");
  }

  // sim must be declared first. Members are initialised in declaration order, and platform is
  // taken from sim while host is built on platform.
  sim::SimPlatform sim;
  Platform platform = sim.platform();
  CServiceHost host{platform};
};

void RegistrationTest::CarryTypeLibrary() {
  sim::SimTypeLibraries::Declaration d;
  // The libid matches the GUID in kTypeLibPathKey, so that key belongs to this declaration.
  d.attributes.libid = Guid{0x6A1C7E51, 0x3B94, 0x4D0F, {0x9E, 0x21, 0x5C, 0x8A, 0x7D, 0x3F, 0x0B, 0x16}};
  d.attributes.lcid = 0x409;
  d.attributes.syskind = tlb::kSysWin64;
  d.attributes.majorVersion = 1;
  d.name = u"TALVMONLib";
  d.helpString = u"TALVMON 1.0 Type Library";
  // The declaration is attached to kExe, the file the registration loads its type library from.
  sim.typeLibraries.AddModuleTypeLibrary(kExe, d);
}

TEST_F(RegistrationTest, ServiceSwitchRegistersIdentityServiceAndTypeLibrary) {
  // RegisterProgram(true, true) is the "-Service" command; RegisterProgram(true, false) is
  // "-RegServer".
  EXPECT_EQ(host.RegisterProgram(true, true), 0u);
  EXPECT_EQ(Identity(nullptr), u"TALVMON");
  EXPECT_EQ(Identity(u"LocalService"), u"TALVMON");
  EXPECT_EQ(Identity(u"ServiceParameters"), u"-Service");
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(sim.registry.Get(reg::kClassesRoot, kIdentityKey, u"LocalService", nullptr, &data));
  // LocalService must be stored with its terminator: TALVMON is 7 UTF-16 units plus 1, so 8 × 2 =
  // 16 bytes.
  EXPECT_EQ(data.size(), 16u);
  EXPECT_EQ(sim.registry.GetString(reg::kClassesRoot, kExeKey, u"AppID"),
            u"{6A1C7E52-3B94-4D0F-9E21-5C8A7D3F0B16}");

  auto config = sim.scm.Config(u"TALVMON");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->displayName, u"TALV Wardstone");
  EXPECT_EQ(config->imagePath, u"\"C:\\Program Files\\TALV\\talvmon.exe\"")
      << "a path with spaces is quoted";
  EXPECT_EQ(config->startType, svc::kDemandStart);
  EXPECT_EQ(config->serviceType, svc::kWin32OwnProcess);
  EXPECT_EQ(config->errorControl, svc::kErrorNormal);
  EXPECT_EQ(config->desiredAccess, svc::kAllAccess);
  // The service depends on exactly one other service, QORDAS.
  EXPECT_EQ(config->dependencies, (std::vector<std::u16string>{u"QORDAS"}));
  EXPECT_TRUE(config->account.empty()) << "LocalSystem";
  EXPECT_TRUE(Boxes().empty());
  auto tl = sim.typeLibraries.RegisterCalls();
  ASSERT_EQ(tl.size(), 1u);
  EXPECT_EQ(tl[0].path, kExe);
  // The help directory is kExe's folder, with the trailing backslash kept and the file name
  // dropped.
  EXPECT_EQ(tl[0].helpDir, u"C:\\Program Files\\TALV\\");
  EXPECT_TRUE(EventSourceNamesTheExecutable());
}

TEST_F(RegistrationTest, FailedFirstInstallationIsTheExitCodeAndTakesBackWhatItWrote) {
  // TypeLib is present in the snapshot, so an unchanged dump shows that only our own subkeys were
  // taken back and that the shared parent was not deleted.
  sim.registry.PutKey(reg::kClassesRoot, u"TypeLib");  // there on every Windows machine
  const auto before = sim.registry.Dump(reg::kClassesRoot);
  sim.typeLibraries.RemoveFile(kExe);
  // The type library step comes before the service step. Its failure code becomes the result, and
  // no service is left behind.
  EXPECT_EQ(host.RegisterProgram(true, true), tlb::kCantLoadLibrary);
  EXPECT_FALSE(sim.scm.IsInstalled(u"TALVMON")) << "the service comes after the type library";
  EXPECT_EQ(sim.registry.Dump(reg::kClassesRoot), before);
  CarryTypeLibrary();
  // The second failure comes later, at CreateService, after the type library and identity were
  // written. The dump must still match the snapshot, with one box naming the step.
  sim.scm.faults().FailNext(SimServiceManager::Op::Create, err::kAccessDenied);
  EXPECT_EQ(host.RegisterProgram(true, true), HResultFromWin32(err::kAccessDenied));
  EXPECT_EQ(sim.registry.Dump(reg::kClassesRoot), before);
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Couldn't create service"}));
  sim.typeLibraries.RemoveFile(kExe);
  EXPECT_EQ(host.RegisterProgram(true, false), tlb::kCantLoadLibrary) << "-RegServer";
  // Unregistration still returns 0 when the type library file is missing.
  EXPECT_EQ(host.UnregisterProgram(), 0u) << "unregistration ignores it";
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesTheSameStateAndReplacesTheService) {
  // Identical dumps after two runs show that a second run neither duplicates nor drops anything in
  // the classes root.
  ASSERT_EQ(host.RegisterProgram(true, true), 0u);
  auto first = sim.registry.Dump(reg::kClassesRoot);
  ASSERT_EQ(host.RegisterProgram(true, true), 0u);
  EXPECT_EQ(sim.registry.Dump(reg::kClassesRoot), first);
  // The service was changed in place, not deleted and made anew.
  EXPECT_TRUE(sim.scm.Deleted().empty());
  // The single creation is the first run's. The second run reconfigured the existing service.
  EXPECT_EQ(sim.scm.Created().size(), 1u);
  EXPECT_EQ(sim.scm.Reconfigured(), (std::vector<std::u16string>{u"TALVMON"}));
  EXPECT_EQ(sim.scm.State(u"TALVMON"), svc::kStopped) << "a stopped service is not started";
}

TEST_F(RegistrationTest, RegServerAfterServiceRemovesTheServiceAndKeepsServiceParameters) {
  ASSERT_EQ(host.RegisterProgram(true, true), 0u);
  // "-RegServer" after "-Service" uninstalls the service and drops LocalService. It keeps
  // ServiceParameters and the event source.
  EXPECT_EQ(host.RegisterProgram(true, false), 0u);
  EXPECT_FALSE(sim.scm.IsInstalled(u"TALVMON"));
  EXPECT_FALSE(sim.registry.HasValue(reg::kClassesRoot, kIdentityKey, u"LocalService"));
  EXPECT_EQ(Identity(u"ServiceParameters"), u"-Service");
  EXPECT_TRUE(EventSourceNamesTheExecutable());
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(RegistrationTest, UnregServerRemovesEverythingOfOursAndKeepsAppId) {
  // A sibling source under the same parent lets the case check that removal deletes only our own
  // source.
  const std::u16string exchange = std::u16string(kEventSourcesKey) + u"\\MSExchangeIS";
  sim.registry.PutKey(reg::kLocalMachine, exchange);
  ASSERT_EQ(host.RegisterProgram(true, true), 0u);
  EXPECT_EQ(host.UnregisterProgram(), 0u);
  EXPECT_FALSE(sim.registry.HasKey(reg::kClassesRoot, kIdentityKey));
  EXPECT_FALSE(sim.registry.HasKey(reg::kClassesRoot, kExeKey));
  EXPECT_TRUE(sim.registry.HasKey(reg::kClassesRoot, u"AppID\\{00000000-0000-0000-0000-000000000001}"));
  EXPECT_FALSE(sim.scm.IsInstalled(u"TALVMON"));
  EXPECT_FALSE(sim.registry.HasKey(reg::kClassesRoot, u"TypeLib\\{6A1C7E51-3B94-4D0F-9E21-5C8A7D3F0B16}"));
  EXPECT_FALSE(sim.registry.HasKey(reg::kLocalMachine, kSourceKey));
  EXPECT_TRUE(sim.registry.HasKey(reg::kLocalMachine, exchange)) << "other sources stay";
  // Nothing registered: no box, and still 0.
  EXPECT_EQ(host.UnregisterProgram(), 0u);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(RegistrationTest, AServiceManagerThatCannotBeOpenedIsNotNothingInstalled) {
  ASSERT_EQ(host.RegisterProgram(true, true), 0u);
  const auto before = sim.registry.Dump(reg::kClassesRoot);
  // Without administrator rights the manager refuses all access: each
  // command says so once, fails with that error and changes nothing.
  sim.scm.faults().FailAlways(SimServiceManager::Op::OpenManager, err::kAccessDenied);
  EXPECT_EQ(host.UnregisterProgram(), HResultFromWin32(err::kAccessDenied));
  EXPECT_EQ(host.RegisterProgram(true, true), HResultFromWin32(err::kAccessDenied));
  EXPECT_EQ(host.RegisterProgram(true, false), HResultFromWin32(err::kAccessDenied));
  // Exactly one box per command: three commands give three identical texts, not one per retry.
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>(3, u"Couldn't open service manager")));
  EXPECT_EQ(sim.registry.Dump(reg::kClassesRoot), before);
  // The fault is cleared before the final queries so they see the service that was installed
  // before the fault.
  sim.scm.faults().Clear();
  EXPECT_TRUE(sim.scm.IsInstalled(u"TALVMON"));
  EXPECT_TRUE(sim.scm.Deleted().empty());
}

// An installation as an administrator leaves it: automatic start, failure
// actions, settings of every type, and the service running.
class ReinstallTest : public RegistrationTest {
 protected:
  void SetUp() override {
    // After the base SetUp, the service is installed, then edited so that its start type, failure
    // actions and image path differ from what registration writes. Settings of DWORD and binary
    // types are added, and the service is set running. Both hives are then snapshotted for
    // ExpectKept.
    RegistrationTest::SetUp();
    ASSERT_EQ(host.RegisterProgram(true, true), 0u);
    sim.scm.EditConfig(u"TALVMON", [](sim::SimServiceConfig& c) {
      c.startType = svc::kAutoStart;
      c.failureActions = u"restart/60000/restart/60000//";
      c.imagePath = u"\"C:\\Old\\talvmon.exe\"";
    });
    // The binary value contains 0 and 0xFF bytes, so only an exact copy of the type and data keeps
    // the dump equal.
    const std::uint8_t binary[] = {0, 1, 2, 0xFF};
    sim.registry.PutDword(reg::kLocalMachine, kSettingsKey, u"CheckEveryMinutes", 5);
    sim.registry.PutDword(reg::kLocalMachine, kSettingsKey, u"FreePoolSpaceThresholdMB", 500);
    sim.registry.Put(reg::kLocalMachine, kSettingsKey, u"Odd", reg::kBinary, binary, sizeof binary);
    Run(sim::ServiceBehaviour{});
    // The snapshots are taken after all edits, so ExpectKept compares against this complete
    // starting state.
    settings_ = sim.registry.Dump(reg::kLocalMachine);
    identity_ = sim.registry.Dump(reg::kClassesRoot);
  }
  void Run(const sim::ServiceBehaviour& b) {
    // The behaviour is set before the state, so later stops and starts of the service follow b.
    sim.scm.SetBehaviour(u"TALVMON", b);
    sim.scm.SetState(u"TALVMON", svc::kRunning);
  }
  // Installed, settings and identity untouched, start type and failure
  // actions kept, nothing deleted.
  void ExpectKept(const char16_t* image) {
    // The image path is passed in because it is the only configuration field a run may change. A
    // successful run writes kNewImage; a run that fails before the change leaves kOldImage.
    auto config = sim.scm.Config(u"TALVMON");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->startType, svc::kAutoStart);
    EXPECT_EQ(config->failureActions, u"restart/60000/restart/60000//");
    EXPECT_EQ(config->imagePath, image);
    EXPECT_EQ(sim.registry.Dump(reg::kLocalMachine), settings_) << "every value, type and data";
    EXPECT_EQ(sim.registry.Dump(reg::kClassesRoot), identity_);
    EXPECT_TRUE(sim.scm.Deleted().empty());
    // Only SetUp's install ever created the service. Any later creation would mean it had been
    // deleted and made anew.
    EXPECT_EQ(sim.scm.Created().size(), 1u);
    EXPECT_EQ(sim.scm.OpenHandleCount(), 0u);
  }
  std::vector<std::u16string> settings_, identity_;
};

constexpr char16_t kStopOutlastsBound[] =
    u"Service did not stop in time: it stops when its shutdown of Exchange has ended "
    u"and must then be started again (sc start TALVMON)";
// kNewImage is kExe quoted, as registration writes it. Each case first puts back kOldImage, so a
// change to the path is visible.
constexpr char16_t kNewImage[] = u"\"C:\\Program Files\\TALV\\talvmon.exe\"";
constexpr char16_t kOldImage[] = u"\"C:\\Old\\talvmon.exe\"";

TEST_F(ReinstallTest, ServiceOverARunningServiceWaitsWhileItShowsProgressThenRunsItAgain) {
  // kNever is a stop delay the clock is never advanced past. For it, the follow-up Advance below
  // is skipped.
  constexpr std::uint32_t kNever = 0xFFFFFFF0u;
  struct Case {
    const char* what;
    std::uint32_t stopMs, waitHint, checkPointEveryMs;
    bool acceptStop;
    std::uint32_t boundMs;  // the run's bound (0: the program's own)
    HResult result;
    std::uint64_t minMs, maxMs;  // how long the run took, in virtual time
  } cases[] = {
      {"stops at once", 0, 0, 0, true, 0, 0, 0, 1000},
      {"stops within its hint", 20000, 30000, 0, true, 0, 0, 20000, 21000},
      {"progress for longer than 30 s", 120000, 5000, 1000, true, 0, 0, 120000, 121000},
      {"hint used up, no progress", kNever, 5000, 0, true, 0, HResultFromWin32(err::kServiceRequestTimeout), 5000, 6000},
      {"progress beyond the bound", kNever, 5000, 1000, true, 60000, HResultFromWin32(err::kServiceRequestTimeout), 60000, 61000},
      {"stops after the bound", 90000, 5000, 1000, true, 60000, HResultFromWin32(err::kServiceRequestTimeout), 60000, 61000},
      {"progress up to the program's bound", kNever, 5000, 1000, true, 0, HResultFromWin32(err::kServiceRequestTimeout),
       CServiceHost::kServiceStopBoundMs, CServiceHost::kServiceStopBoundMs + 1000},
      {"does not take the stop", 0, 0, 0, false, 0, HResultFromWin32(err::kInvalidServiceControl), 0, 0},
  };
  // Worked cases. With a 20000 ms stop and a 30000 ms hint, the run takes 20000 to 21000 ms. With
  // checkpoints every 1000 ms, waiting outlives the 5000 ms hint, up to 120000 ms. With no
  // checkpoints it gives up at the 5000 ms hint. A 60000 ms bound cuts the wait at 60000 ms even
  // while progress continues.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ServiceBehaviour b;
    b.stopDelayMs = c.stopMs;
    b.waitHint = c.waitHint;
    b.checkPointEveryMs = c.checkPointEveryMs;
    b.acceptStop = c.acceptStop;
    Run(b);
    sim.scm.EditConfig(u"TALVMON", [](sim::SimServiceConfig& cfg) { cfg.imagePath = kOldImage; });
    // A boundMs of 0 selects the program's own kServiceStopBoundMs; the host field is reset in
    // every iteration.
    host.serviceStopBoundMs = c.boundMs ? c.boundMs : CServiceHost::kServiceStopBoundMs;
    // Reconfigured() accumulates across iterations, so each iteration compares against its own
    // starting count.
    const std::size_t reconfigured = sim.scm.Reconfigured().size();
    const std::uint64_t start = sim.clock.NowMs();

    EXPECT_EQ(host.RegisterProgram(true, true), c.result);
    EXPECT_GE(sim.clock.NowMs() - start, c.minMs);
    EXPECT_LE(sim.clock.NowMs() - start, c.maxMs);
    if (c.result == 0) {
      ExpectKept(kNewImage);
      // Exactly one reconfiguration, and the service runs again after being stopped for the
      // change.
      EXPECT_EQ(sim.scm.Reconfigured().size(), reconfigured + 1);
      EXPECT_EQ(sim.scm.State(u"TALVMON"), svc::kRunning) << "running before, running after";
    } else {
      ExpectKept(kOldImage);
      EXPECT_EQ(sim.scm.Reconfigured().size(), reconfigured) << "nothing changed";
      // A failed stop leaves the service running or stop-pending, never silently stopped.
      EXPECT_NE(sim.scm.State(u"TALVMON"), svc::kStopped);
      // A service that refuses the stop gets a different box from one that accepted it but
      // outlasted the bound.
      EXPECT_EQ(Boxes().back(), c.acceptStop ? kStopOutlastsBound : u"Service could not be stopped");
      if (c.acceptStop && c.stopMs != kNever) {
        // Advancing by the full delay from now passes the stop's end. For example, 90000 ms after
        // 60000 ms already spent exceeds the 90000 ms delay.
        sim.clock.Advance(c.stopMs);
        EXPECT_EQ(sim.scm.State(u"TALVMON"), svc::kStopped) << "the accepted stop ends later, as said";
      }
    }
  }
  // A stop taken before the run (found stop-pending) is said the same way.
  sim::ServiceBehaviour slow;
  // The service never finishes stopping but reports progress, so only the 60000 ms bound below
  // ends the wait.
  slow.stopDelayMs = kNever;
  slow.waitHint = 5000;
  slow.checkPointEveryMs = 1000;
  Run(slow);
  {
    // The handles live in their own block, so they are closed before the run and before TearDown
    // counts open handles.
    UniqueScHandle manager, service;
    ASSERT_EQ(OpenManager(manager, sim.scm, svc::kManagerAllAccess), 0u);
    ASSERT_EQ(OpenService(service, sim.scm, manager.get(), u"TALVMON", svc::kStop), 0u);
    // The stop is sent here, so the run finds the service already stop-pending rather than
    // stopping it itself.
    ASSERT_EQ(sim.scm.Control(service.get(), svc::kControlStop, nullptr), 0u);
  }
  host.serviceStopBoundMs = 60000;
  EXPECT_EQ(host.RegisterProgram(true, true), HResultFromWin32(err::kServiceRequestTimeout));
  EXPECT_EQ(Boxes().back(), kStopOutlastsBound);
}

TEST_F(ReinstallTest, AFailureAtAnyStepLeavesTheServiceItsSettingsAndTheGuard) {
  using Op = SimServiceManager::Op;
  for (Op op : {Op::OpenManager, Op::OpenService, Op::QueryStatus, Op::Control, Op::ChangeConfig, Op::Start}) {
    for (unsigned n = 1; n <= 5; ++n) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << n);
      Run(sim::ServiceBehaviour{});
      sim.scm.EditConfig(u"TALVMON", [](sim::SimServiceConfig& cfg) { cfg.imagePath = kOldImage; });
      const std::size_t reconfigured = sim.scm.Reconfigured().size();
      // FailNth fires only at the nth call of op. Clear right after the run keeps the fault away
      // from the checks and from the next iteration.
      sim.scm.faults().FailNth(op, n, err::kAccessDenied);
      const HResult result = host.RegisterProgram(true, true);
      sim.scm.faults().Clear();
      // Only a failure after the change in place (the restart) leaves the new path.
      const bool changed = sim.scm.Reconfigured().size() > reconfigured;
      // After the change, a failure is allowed only from the calls that reopen, query or start the
      // service. A failed ChangeConfig or Control must leave the old configuration.
      EXPECT_TRUE(result == 0 || !changed || op == Op::Start || op == Op::OpenManager ||
                  op == Op::OpenService || op == Op::QueryStatus) << result;
      ExpectKept(changed ? kNewImage : kOldImage);
      EXPECT_TRUE(result == 0 || result == HResultFromWin32(err::kAccessDenied)) << result;
      // A service that is not running after the run must come with a failure result.
      if (sim.scm.State(u"TALVMON") != svc::kRunning) {
        EXPECT_NE(result, 0u) << "the guard is never left off silently";
      }
    }
  }
}

TEST_F(ReinstallTest, UnregServerFailsOnlyWhenTheServiceCouldNotBeStoppedOrDeleted) {
  // A service that refuses the stop ends unregistration before anything is removed.
  sim::ServiceBehaviour stuck;
  stuck.acceptStop = false;
  Run(stuck);
  EXPECT_EQ(host.UnregisterProgram(), HResultFromWin32(err::kInvalidServiceControl));
  ExpectKept(kOldImage);
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Service could not be stopped"}));
  Run(sim::ServiceBehaviour{});
  // With the delete failing, the identity snapshot is unchanged, because the identity is removed
  // only after the service.
  sim.scm.faults().FailNext(SimServiceManager::Op::Delete, err::kAccessDenied);
  EXPECT_EQ(host.UnregisterProgram(), HResultFromWin32(err::kAccessDenied));
  EXPECT_TRUE(sim.scm.IsInstalled(u"TALVMON"));
  EXPECT_EQ(sim.registry.Dump(reg::kClassesRoot), identity_) << "the identity goes after the service";

  // A handle held open elsewhere keeps the deleted entry. The deletion
  // cannot be undone, so the removal completes and says why the entry is
  // still there; a "-Service" over it cannot make a new one.
  host.serviceGoneBoundMs = 5000;
  UniqueScHandle manager, held;
  ASSERT_EQ(OpenManager(manager, sim.scm, svc::kManagerAllAccess), 0u);
  // Query status access is enough to hold the entry.
  ASSERT_EQ(OpenService(held, sim.scm, manager.get(), u"TALVMON", svc::kQueryStatus), 0u);
  EXPECT_EQ(host.UnregisterProgram(), 0u);
  EXPECT_FALSE(sim.registry.HasKey(reg::kClassesRoot, kIdentityKey));
  EXPECT_FALSE(sim.registry.HasKey(reg::kLocalMachine, kSourceKey));
  EXPECT_FALSE(sim.registry.HasKey(reg::kClassesRoot, u"TypeLib\\{6A1C7E51-3B94-4D0F-9E21-5C8A7D3F0B16}"));
  EXPECT_TRUE(sim.scm.IsInstalled(u"TALVMON")) << "marked for deletion";
  // The held-open message goes to standard error and to the event log as a warning.
  EXPECT_EQ(sim.ui.ErrorText(), std::u16string(resources::kTextServiceHeldOpen) + u"\n");
  ASSERT_FALSE(sim.eventLog.Events().empty());
  EXPECT_EQ(sim.eventLog.Events().back().type, evt::kWarning);
  EXPECT_EQ(sim.eventLog.Events().back().strings, (std::vector<std::u16string>{resources::kTextServiceHeldOpen}));
  // While the entry is marked for deletion, a new install fails with that error.
  EXPECT_EQ(host.RegisterProgram(true, true), HResultFromWin32(err::kServiceMarkedForDelete));
  // Closing the last handles lets the simulated manager remove the marked entry.
  held.reset();
  manager.reset();
  EXPECT_FALSE(sim.scm.IsInstalled(u"TALVMON")) << "gone once let go";
  EXPECT_FALSE(sim.registry.HasKey(reg::kLocalMachine, kSettingsKey)) << "removal takes the settings";
  EXPECT_FALSE(sim.registry.HasKey(reg::kClassesRoot, kIdentityKey)) << "nothing of the failed run stays";
  EXPECT_EQ(host.RegisterProgram(true, true), 0u) << "made anew once it has gone";
  // The last box is from the failed install above; the held-open case itself showed no box.
  EXPECT_EQ(Boxes().back(), u"Couldn't create service");
}

// A stopped service keeps its rule (stopped stays stopped), but an
// automatic one that is off is said where an administrator reads it.
TEST_F(ReinstallTest, ServiceOverAStoppedServiceLeavesItStoppedAndSaysSoWhenItIsAutomatic) {
  // All three start types: only automatic is reported, and none is changed.
  for (std::uint32_t startType : {svc::kAutoStart, svc::kDemandStart, kDisabled}) {
    SCOPED_TRACE(startType);
    sim.scm.EditConfig(u"TALVMON", [&](sim::SimServiceConfig& c) { c.startType = startType; });
    sim.scm.SetState(u"TALVMON", svc::kStopped);
    // Events and error text accumulate across iterations, so baselines are taken to look only at
    // this iteration's output.
    const std::size_t events = sim.eventLog.Events().size();
    const std::size_t errors = sim.ui.ErrorText().size();
    EXPECT_EQ(host.RegisterProgram(true, true), 0u);
    EXPECT_EQ(sim.scm.State(u"TALVMON"), svc::kStopped);
    EXPECT_EQ(sim.scm.Config(u"TALVMON")->startType, startType);
    const bool said = startType == svc::kAutoStart;
    ASSERT_EQ(sim.eventLog.Events().size(), events + (said ? 1 : 0));
    // substr(errors) keeps only what was written in this iteration.
    EXPECT_EQ(sim.ui.ErrorText().substr(errors), said ? std::u16string(resources::kTextAutomaticButStopped) + u"\n" : u"");
    if (said) {
      EXPECT_EQ(sim.eventLog.Events().back().type, evt::kWarning);
      EXPECT_EQ(sim.eventLog.Events().back().strings,
                (std::vector<std::u16string>{resources::kTextAutomaticButStopped}));
    }
  }
  EXPECT_TRUE(Boxes().empty());
}

// A reinstall that fails puts back what the earlier build (here from
// another folder) registered: identity, event source and type library.
TEST_F(ReinstallTest, AFailedReinstallPutsBackWhatTheEarlierBuildRegistered) {
  const std::u16string oldExe = u"C:\\Old\\talvmon.exe";
  // Makes the state an earlier build from C:\Old would leave: the service running, the old image
  // path, and the old executable written into the event source and type library path. It then
  // snapshots both hives. It is called before every attempt, because a successful run overwrites
  // these values.
  auto earlierBuild = [&] {
    Run(sim::ServiceBehaviour{});
    sim.scm.EditConfig(u"TALVMON", [](sim::SimServiceConfig& cfg) { cfg.imagePath = kOldImage; });
    // The size counts the terminator: the path's 18 units plus 1, times 2, is 38 bytes.
    sim.registry.Put(reg::kLocalMachine, kSourceKey, u"EventMessageFile", reg::kExpandSz, oldExe.c_str(),
                     static_cast<std::uint32_t>((oldExe.size() + 1) * sizeof(char16_t)));
    sim.registry.Put(reg::kClassesRoot, kTypeLibPathKey, u"", reg::kSz, oldExe.c_str(),
                     static_cast<std::uint32_t>((oldExe.size() + 1) * sizeof(char16_t)));
    return std::make_pair(sim.registry.Dump(reg::kLocalMachine), sim.registry.Dump(reg::kClassesRoot));
  };
  auto expectPutBack = [&](const std::pair<std::vector<std::u16string>, std::vector<std::u16string>>& before) {
    EXPECT_EQ(sim.registry.Dump(reg::kLocalMachine), before.first);
    EXPECT_EQ(sim.registry.Dump(reg::kClassesRoot), before.second);
    EXPECT_EQ(sim.scm.Config(u"TALVMON")->imagePath, kOldImage);
    EXPECT_EQ(sim.scm.State(u"TALVMON"), svc::kRunning) << "running before, running after";
  };
  auto before = earlierBuild();
  // A failed ChangeConfig must put back both hives and the old image, and leave the service
  // running.
  sim.scm.faults().FailNext(SimServiceManager::Op::ChangeConfig, err::kAccessDenied);
  EXPECT_EQ(host.RegisterProgram(true, true), HResultFromWin32(err::kAccessDenied));
  expectPutBack(before);
  // The first registry Open fails, so no copy of the earlier state is taken. The run must then
  // fail without changing anything.
  sim.registry.faults().FailNext(sim::SimRegistry::Op::Open, err::kAccessDenied);  // the copy cannot be taken
  EXPECT_EQ(host.RegisterProgram(true, true), HResultFromWin32(err::kAccessDenied));
  expectPutBack(before);
  // Every registry write of the run made to fail in turn: the identity's
  // two values and the type library's fail the run, the rest is said or
  // not examined.
  constexpr HResult kTypeLibRegistryAccess = 0x8002801Cu;  // TYPE_E_REGISTRYACCESS
  // Each iteration fails the nth registry write. Once n exceeds the run's writes, nothing fails
  // and the identity values must be present.
  for (unsigned n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    before = earlierBuild();
    sim.registry.faults().FailNth(sim::SimRegistry::Op::Set, n, err::kAccessDenied);
    const HResult result = host.RegisterProgram(true, true);
    sim.registry.faults().Clear();
    if (result != 0) {
      // Only two failure codes are allowed: the Win32 error wrapped as an HRESULT, or the type
      // library's own registry access code.
      EXPECT_TRUE(result == HResultFromWin32(err::kAccessDenied) || result == kTypeLibRegistryAccess) << result;
      expectPutBack(before);
    } else {
      EXPECT_EQ(Identity(u"LocalService"), u"TALVMON");
      EXPECT_EQ(Identity(u"ServiceParameters"), u"-Service");
    }
  }
  const auto boxes = Boxes();
  // Exactly two iterations fail on an identity value, one box each.
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), u"Couldn't register service identity"), 2);
}

// After a restart the run waits until the service runs; one that ends
// instead fails the run with its exit code.
TEST_F(ReinstallTest, ARestartedServiceThatDoesNotRunFailsTheRun) {
  // state is the state the restarted service reaches; exitAtStart is the exit code it ends with at
  // once (0 means it keeps running).
  struct Case {
    const char* what;
    std::uint32_t state;
    WinError exitAtStart;
    HResult result;
  } cases[] = {
      {"runs", svc::kRunning, 0, 0},
      {"ends at once", svc::kRunning, err::kFileNotFound, HResultFromWin32(err::kFileNotFound)},
      {"stays start-pending", svc::kStartPending, 0, HResultFromWin32(err::kServiceRequestTimeout)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::ServiceBehaviour b;
    b.state = c.state;
    b.exitAtStart = c.exitAtStart;
    Run(b);
    EXPECT_EQ(host.RegisterProgram(true, true), c.result);
    // Expected states: running only when it runs and does not exit; stopped when it exits;
    // otherwise still start-pending.
    EXPECT_EQ(sim.scm.State(u"TALVMON"), c.state == svc::kRunning && !c.exitAtStart ? svc::kRunning
                                         : c.exitAtStart                            ? svc::kStopped
                                                                                    : svc::kStartPending);
  }
  // One box for each of the two failing cases; the running case shows none.
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>(2, u"Couldn't start service")));
}

TEST_F(RegistrationTest, ABoxOnlyWhereSomeoneCanAnswerItAndNeverOneThatWaitsForEver) {
  using UiOp = sim::SimUserInterface::Op;
  // The box's bound converted to milliseconds. For example, 2 minutes would give 2 × 60 × 1000 =
  // 120000.
  const std::uint32_t boundMs = CServiceHost::kUnansweredBoxMinutes * 60 * 1000;
  struct Row {
    const char* what;
    std::function<void(sim::SimUserInterface&)> arrange;
    bool boxShown;
    bool written;  // to the event log and standard error
  };
  const std::vector<Row> rows = {
      {"a user at the console", [](sim::SimUserInterface&) {}, true, false},
      {"LocalSystem (an installer's custom action)", [](sim::SimUserInterface& u) { u.SetLocalSystem(true); },
       false, true},
      {"a station nobody sees", [](sim::SimUserInterface& u) { u.SetWindowStationVisible(false); }, false,
       true},
      {"a locked console", [](sim::SimUserInterface& u) { u.SetOnInputDesktop(false); }, false, true},
      {"the token cannot be read",
       [](sim::SimUserInterface& u) { u.faults().FailNext(UiOp::RunsAsLocalSystem, err::kAccessDenied); },
       false, true},
      {"the station cannot be read",
       [](sim::SimUserInterface& u) { u.faults().FailNext(UiOp::WindowStationVisible, err::kAccessDenied); },
       false, true},
      {"the input desktop cannot be opened",
       [](sim::SimUserInterface& u) { u.faults().FailNext(UiOp::ThreadOnInputDesktop, err::kAccessDenied); },
       false, true},
      {"a disconnected session: nobody answers", [](sim::SimUserInterface& u) { u.SetBoxesAnswered(false); },
       true, true},
      {"the box cannot be shown",
       [](sim::SimUserInterface& u) { u.faults().FailNext(UiOp::MessageBox, err::kNotEnoughMemory); }, false,
       true},
  };
  for (const Row& row : rows) {
    // Each row gets its own platform and host, so boxes, events, error text and the clock of one
    // row cannot reach the next.
    sim::SimPlatform world;
    world.system.SetModuleFileName(kExe);
    Platform p = world.platform();
    CServiceHost h(p);
    h.Setup(ProgramClassTable(), 0, 100);
    row.arrange(world.ui);
    // Each row fails the same step, so only where the message is shown changes between rows.
    world.scm.faults().FailNext(SimServiceManager::Op::OpenManager, err::kAccessDenied);
    const std::uint64_t before = world.clock.NowMs();
    EXPECT_EQ(h.StartService(), err::kAccessDenied) << row.what << ": the same result either way";
    auto boxes = world.ui.Boxes();
    if (row.boxShown) {
      EXPECT_EQ(boxes.size(), 1u) << row.what;
      ASSERT_FALSE(boxes.empty()) << row.what;
      EXPECT_EQ(boxes[0].text, u"Couldn't open service manager") << row.what;
      EXPECT_EQ(boxes[0].boundMs, boundMs) << row.what;
      // An answered box takes no virtual time. An unanswered one holds the run for exactly its
      // bound before closing.
      EXPECT_EQ(world.clock.NowMs() - before, boxes[0].answered ? 0u : boundMs)
          << row.what << ": an unanswered box closes after its bound";
    } else {
      EXPECT_TRUE(boxes.empty()) << row.what;
    }
    EXPECT_EQ(world.ui.ErrorText(), row.written ? u"Couldn't open service manager\n" : u"") << row.what;
    auto events = world.eventLog.Events();
    ASSERT_EQ(events.size(), row.written ? 1u : 0u) << row.what;
    if (row.written) {
      EXPECT_EQ(events[0].source, u"TALV Wardstone");
      EXPECT_EQ(events[0].type, evt::kError);
      EXPECT_EQ(events[0].strings, (std::vector<std::u16string>{u"Couldn't open service manager"}));
    }
    // The event source must be closed again after the single write.
    EXPECT_EQ(world.eventLog.OpenSourceCount(), 0u) << row.what;
  }
}

TEST_F(RegistrationTest, EventSourceThatCannotBeWrittenOrRemovedIsSaidAndTheCommandGoesOn) {
  // Without the right to create subkeys under the sources key, our source cannot be made.
  // Registration still completes and shows one box.
  sim.registry.DenyKey(reg::kLocalMachine, kEventSourcesKey, reg::kCreateSubKey);  // no administrator rights
  EXPECT_EQ(host.RegisterProgram(true, true), 0u);
  EXPECT_TRUE(sim.scm.IsInstalled(u"TALVMON"));
  EXPECT_EQ(Identity(u"LocalService"), u"TALVMON");
  EXPECT_FALSE(sim.registry.HasKey(reg::kLocalMachine, kSourceKey));
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Couldn't register event source"}));
  sim.registry.ClearDenials();
  ASSERT_EQ(host.RegisterProgram(true, false), 0u);
  // The later removal is denied delete on our own key, so only the event source step fails and the
  // command returns 0.
  sim.registry.DenyKey(reg::kLocalMachine, kSourceKey, 0x10000);  // DELETE
  EXPECT_EQ(host.UnregisterProgram(), 0u);
  EXPECT_FALSE(sim.registry.HasKey(reg::kClassesRoot, kIdentityKey)) << "the rest is removed";
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Couldn't register event source", u"Couldn't remove event source"}));
}

TEST_F(RegistrationTest, EventSourceStepsFailWithTheirError) {
  struct Case {
    const char* what;
    sim::SimRegistry::Op op;
    // nth is the call of op to fail; 0 means no fault, and the case fails on its path alone.
    unsigned nth;  // 0: no fault
    std::u16string exe;
    WinError want;
  } cases[] = {
      {"key", sim::SimRegistry::Op::Create, 1, kExe, err::kAccessDenied},
      {"message file", sim::SimRegistry::Op::Set, 1, kExe, err::kAccessDenied},
      {"types", sim::SimRegistry::Op::Set, 2, kExe, err::kAccessDenied},
      // A path cut at 260 units would name another file.
      {"long path", sim::SimRegistry::Op::Set, 0, u"C:\\" + std::u16string(300, u'x') + u".exe", 122},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.system.SetModuleFileName(c.exe);
    if (c.nth != 0) sim.registry.faults().FailNth(c.op, c.nth, c.want);
    EXPECT_EQ(RegisterEventMessageFile(sim.registry, sim.system, u"TALV Wardstone"), c.want);
    // A failure at any step must not leave TypesSupported: it is written last, and a failed write
    // leaves nothing.
    EXPECT_FALSE(sim.registry.HasValue(reg::kLocalMachine, kSourceKey, u"TypesSupported"));
    sim.registry.faults().Clear();
    // Removal succeeds whether the key was partly written or never created.
    EXPECT_EQ(UnregisterEventMessageFile(sim.registry, u"TALV Wardstone"), 0u) << "also with nothing there";
  }
}

TEST_F(RegistrationTest, InstalledServiceThatCannotBeOpenedOrDeleted) {
  ASSERT_EQ(host.RegisterProgram(true, true), 0u);
  sim.scm.faults().FailNext(SimServiceManager::Op::OpenService, err::kAccessDenied);
  // A failed OpenService and a failed Delete each return their Win32 error and show their own box.
  EXPECT_EQ(host.UninstallService(), err::kAccessDenied);
  sim.scm.faults().FailNext(SimServiceManager::Op::Delete, err::kAccessDenied);
  EXPECT_EQ(host.UninstallService(), err::kAccessDenied);
  EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Couldn't open service", u"Service could not be deleted"}));
  // With no faults left, the third call removes the installed service.
  EXPECT_EQ(host.UninstallService(), 0u);
  EXPECT_FALSE(sim.scm.IsInstalled(u"TALVMON"));
}

TEST_F(RegistrationTest, IdentityKeyThatCannotBeOpenedForWritingEndsTheCommand) {
  // An empty resource replaces the script, so the identity key is never created.
  sim.resources.AddResource(kExe, u"REGISTRY", 100, "", 0);  // the script runs empty
  char16_t shortPath[260] = {};
  if (sim.system.ShortPathName(kExe, shortPath, 260) != 0)
    sim.resources.AddResource(shortPath, u"REGISTRY", 100, "", 0);
  // The identity key is missing, so the command ends before any service is created.
  EXPECT_EQ(host.RegisterProgram(true, true), 2u) << "the script did not create the key";
  EXPECT_TRUE(sim.scm.Created().empty());
  // Now the key exists, but AppID cannot be opened for writing, which ends the command with a
  // different code and still no service.
  sim.registry.PutKey(reg::kClassesRoot, kIdentityKey);
  sim.registry.DenyKey(reg::kClassesRoot, u"AppID", reg::kWrite);
  EXPECT_EQ(host.RegisterProgram(true, true), 5u);
  EXPECT_TRUE(sim.scm.Created().empty());
}

TEST_F(RegistrationTest, FailingCoInitializeChangesNothing) {
  // The CoInitialize failure code is returned unchanged by both commands. Nothing is registered,
  // and nothing is unpaired for TearDown.
  sim.com.faults().FailNext(sim::SimCom::Op::Initialize, 0x80004005u);
  EXPECT_EQ(host.RegisterProgram(true, true), 0x80004005u);
  sim.com.faults().FailNext(sim::SimCom::Op::Initialize, 0x8000FFFFu);
  EXPECT_EQ(host.UnregisterProgram(), 0x8000FFFFu);
  EXPECT_FALSE(sim.registry.HasKey(reg::kClassesRoot, kIdentityKey));
  EXPECT_TRUE(sim.scm.Created().empty());
}

}  // namespace
}  // namespace talv
