// The run-time binding of the cluster API and the cluster path of the
// shutdown.
#include <gtest/gtest.h>

#include "tests/unit/monitor_world.h"

namespace talv::test {
namespace {

using LibOp = sim::SimLibraries::Op;

// Adds to the shared monitor world a way to count the symbol lookups made through the simulated
// library loader. Tests read the count before and after a step and compare the two, so only the
// lookups that step made are counted.
class ClusterBindingTest : public MonitorWorld {
 protected:
  unsigned long long GetProcs() { return sim.libraries.faults().Calls(LibOp::GetProc); }
};

// With no cluster library defined, binding fails and the node is treated as stand-alone, with the
// last error set to DllNotFound. The failure is not remembered: each later use tries to load the
// library again.
TEST_F(ClusterBindingTest, AMissingLibraryLeavesTheNodeStandAloneAndIsRetried) {
  EXPECT_FALSE(monitor->IsClusterNode());
  EXPECT_EQ(sim.system.GetLastError(), err::kDllNotFound);
  // The second call tries the load again instead of reusing the first failure, which is why the
  // load count below covers two attempts of two places each.
  EXPECT_FALSE(monitor->IsClusterNode());
  // Twice the program's folder, then the system folder.
  EXPECT_EQ(sim.libraries.LoadCallCount(u"clusapi.dll"), 4u);
  // Nothing has been bound yet, so no exit routine is registered to release a library.
  EXPECT_EQ(sim.system.ExitRoutineCount(), 0u);
  // Once it is there, the next use binds it.
  DefineClusterLibrary();
  // Defining the library afterwards is enough. The next IsClusterNode makes one more load, 5 in
  // all, and this time it binds.
  EXPECT_TRUE(monitor->IsClusterNode());
  EXPECT_EQ(sim.libraries.LoadCallCount(u"clusapi.dll"), 5u);
}

// Each of the five wrappers, called while unbound, tries to bind first (two places each, so 10
// loads in all). It then returns a failure value without calling into the cluster API: null or 0,
// or an error code where the wrapper returns one.
TEST_F(ClusterBindingTest, UnboundWrappersAnswerAtOnce) {
  // Clearing the last error first shows that the DllNotFound seen next was set by the OpenCluster
  // call.
  sim.system.SetLastError(0);
  EXPECT_EQ(cluster.OpenCluster(nullptr), nullptr);
  EXPECT_EQ(sim.system.GetLastError(), err::kDllNotFound);
  // The handle value 8 is only passed along; the expectations rely on the wrapper returning before
  // it is used.
  EXPECT_EQ(cluster.CloseCluster(reinterpret_cast<HCluster>(8)), 0);
  EXPECT_EQ(cluster.OpenClusterResource(reinterpret_cast<HCluster>(8), u"R"), nullptr);
  // OfflineClusterResource reports its failure as the returned error code, ResourceNotAvailable,
  // rather than as a null or zero result.
  EXPECT_EQ(cluster.OfflineClusterResource(reinterpret_cast<HResource>(8)), err::kResourceNotAvailable);
  EXPECT_EQ(cluster.CloseClusterResource(reinterpret_cast<HResource>(8)), 0);
  // Each wrapper tried to bind first.
  EXPECT_EQ(sim.libraries.LoadCallCount(u"clusapi.dll"), 10u);
  // No cluster to open: the binding's error.
  EXPECT_EQ(monitor->TakeClusterResourceOffline(CStoreDiskMonitor::kClusterResourceName),
            err::kDllNotFound);
}

// BindClusterApi looks the names up one by one in a fixed order and stops at the first one
// missing. So the position of a missing name fixes how many lookups a failed bind costs.
TEST_F(ClusterBindingTest, EveryOneOfTheFortySevenNamesIsNeededInItsOrder) {
  // The exact lookup order; entry k must be the k-th name BindClusterApi asks for, or the counts
  // below go wrong.
  const std::vector<std::string> expected = {
      "OpenCluster", "CloseCluster", "CreateClusterGroup", "MoveClusterGroup", "CloseClusterGroup",
      "DeleteClusterGroup", "CloseClusterResource", "OnlineClusterResource",
      "GetClusterResourceState", "CreateClusterNotifyPort", "GetClusterNotify",
      "CloseClusterNotifyPort", "CreateClusterResource", "OpenClusterResource", "OpenClusterGroup",
      "GetClusterGroupState", "ClusterGroupEnum", "ClusterGroupOpenEnum", "ClusterGroupCloseEnum",
      "AddClusterResourceDependency", "OfflineClusterResource", "ClusterResourceCloseEnum",
      "CloseClusterNode", "RemoveClusterResourceNode", "AddClusterResourceNode", "OpenClusterNode",
      "ClusterResourceEnum", "ClusterResourceOpenEnum", "DeleteClusterResource",
      "RemoveClusterResourceDependency", "OfflineClusterGroup", "OnlineClusterGroup",
      "GetClusterResourceKey", "ClusterRegSetValue", "ClusterRegCloseKey", "ClusterRegOpenKey",
      "ClusterOpenEnum", "ClusterCloseEnum", "ClusterEnum", "GetClusterInformation",
      "GetClusterNodeState", "ClusterResourceControl", "GetClusterKey", "ClusterRegCreateKey",
      "ClusterRegQueryValue", "ClusterRegEnumValue", "ClusterRegDeleteValue"};
  // Guards the list against an entry being dropped or doubled by an edit.
  ASSERT_EQ(expected.size(), 47u);
  // A library lacking the k-th name: resolving stops there, after k+1 lookups.
  for (std::size_t k = 0; k < expected.size(); ++k) {
    DefineClusterLibrary({expected[k]});
    // A new binding each round, so that no success or held state from an earlier round changes the
    // count.
    ClusterApiBinding fresh(sim.libraries, sim.system);
    auto before = GetProcs();
    EXPECT_FALSE(fresh.BindClusterApi()) << expected[k];
    // Lookup k (counting from zero) fails, so there are k+1 GetProc calls. For example, lacking
    // CloseCluster (k=1) gives 2 lookups.
    EXPECT_EQ(GetProcs() - before, k + 1) << expected[k];
    // A missing name is reported with the same error as a missing library.
    EXPECT_EQ(sim.system.GetLastError(), err::kDllNotFound);
  }
  // With every name present, the bind succeeds after exactly one lookup per name.
  DefineClusterLibrary();
  ClusterApiBinding fresh(sim.libraries, sim.system);
  auto before = GetProcs();
  EXPECT_TRUE(fresh.BindClusterApi());
  EXPECT_EQ(GetProcs() - before, 47u);
}

// 46 names resolve and the 47th fails, so the bind fails as a whole and the shutdown falls back to
// stopping the services itself.
TEST_F(ClusterBindingTest, LackingOnlyTheLastNameLeavesTheNodeStandAlone) {
  DefineClusterLibrary({"ClusterRegDeleteValue"});
  RunExchange(u"MSExchangeSA");
  EXPECT_FALSE(monitor->IsClusterNode());
  EXPECT_EQ(sim.system.GetLastError(), err::kDllNotFound);
  // The node check never reaches OpenCluster, because the bind failed before it.
  EXPECT_EQ(cl.openClusterCalls, 0);
  // The library stays held and is not loaded again; resolving starts over.
  EXPECT_EQ(sim.libraries.ReferenceCount(u"clusapi.dll"), 1u);
  auto before = GetProcs();
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  // The shutdown tries to bind again and fails once more at the 47th name, which costs all 47
  // lookups. It reuses the held library rather than loading a second time.
  EXPECT_EQ(GetProcs() - before, 47u);
  EXPECT_EQ(sim.libraries.LoadCallCount(u"clusapi.dll"), 1u);
  // The stand-alone path ran instead.
  EXPECT_EQ(sim.scm.State(u"MSExchangeSA"), svc::kStopped);
  EXPECT_EQ(cl.offlineCalls, 0);
  // After the failed retry the binding still reports itself unbound.
  EXPECT_FALSE(cluster.bound());
}

// Once bound, further node checks, offline requests and BindClusterApi calls make no new loads or
// lookups. The first bind registers one exit routine, which releases the library.
TEST_F(ClusterBindingTest, ABoundLibraryIsNotLoadedOrResolvedAgainAndGoesAtExit) {
  DefineClusterLibrary();
  EXPECT_TRUE(monitor->IsClusterNode());
  EXPECT_TRUE(cluster.bound());
  // Every call after this point must leave the lookup count at this value.
  auto procs = GetProcs();
  EXPECT_TRUE(monitor->IsClusterNode());
  EXPECT_EQ(monitor->TakeClusterResourceOffline(CStoreDiskMonitor::kClusterResourceName), 0u);
  EXPECT_TRUE(cluster.BindClusterApi());
  EXPECT_EQ(GetProcs(), procs);
  EXPECT_EQ(sim.libraries.LoadCallCount(u"clusapi.dll"), 1u);
  // Registered by the first successful bind.
  EXPECT_EQ(sim.system.ExitRoutineCount(), 1u);
  EXPECT_EQ(sim.libraries.ReferenceCount(u"clusapi.dll"), 1u);
  // Unbound and bound again: loaded anew, the exit routine not registered twice.
  cluster.UnbindClusterApi();
  EXPECT_EQ(sim.libraries.ReferenceCount(u"clusapi.dll"), 0u);
  EXPECT_TRUE(monitor->IsClusterNode());
  EXPECT_EQ(sim.libraries.LoadCallCount(u"clusapi.dll"), 2u);
  // The rebind does not add a second exit routine; the one registered earlier still covers the new
  // binding.
  EXPECT_EQ(sim.system.ExitRoutineCount(), 1u);
  // Process exit releases it.
  sim.system.RunExitRoutines();
  EXPECT_FALSE(cluster.bound());
  EXPECT_EQ(sim.libraries.ReferenceCount(u"clusapi.dll"), 0u);
}

// On a cluster node the shutdown only takes the attendant resource offline. None of the running
// services gets a stop request, even though all fourteen are running here.
TEST_F(ClusterBindingTest, OnAClusterNodeTheAttendantResourceIsTakenOffline) {
  DefineClusterLibrary();
  for (const char16_t* name : CStoreDiskMonitor::kExchangeServiceOrder) RunExchange(name);
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  // Exactly one offline request, for the resource named Microsoft Exchange System Attendant.
  EXPECT_EQ(cl.offlined, (std::vector<std::u16string>{u"Microsoft Exchange System Attendant"}));
  EXPECT_TRUE(sim.scm.StopRequests().empty());
  EXPECT_EQ(Events(), (std::vector<std::u16string>{kStarts, kDone}));
}

// The library binds, but the simulated cluster says this machine is not a node, so the stand-alone
// path stops the service itself.
TEST_F(ClusterBindingTest, ANodeOutsideAnyClusterStopsTheServicesItself) {
  DefineClusterLibrary();
  cl.isNode = false;
  RunExchange(u"MSExchangeSA");
  EXPECT_EQ(monitor->ShutdownExchange(), 0u);
  EXPECT_EQ(sim.scm.State(u"MSExchangeSA"), svc::kStopped);
  EXPECT_EQ(cl.offlineCalls, 0);
}

TEST_F(ClusterBindingTest, TheShutdownReportsWhatTheClusterAnswered) {
  constexpr std::uint32_t kRpcUnavailable = 1722;
  struct Row {
    const char* what;
    bool resourcePresent;
    int nodeOpens;  // after IsClusterNode's own
    WinError openClusterError, openResourceError;
    std::uint32_t offlineResult;
    WinError result;
    const char16_t* hex;  // message 104, or null
  };
  // Worked row, offline failed: OfflineClusterResource answers 5023. The shutdown returns 5023 and
  // logs message 104 with 0x139f. The pending answer 997 counts as success and logs nothing.
  // Failed opens that leave no error still give a result: ResourceNotFound for the resource and
  // ResourceNotAvailable for the cluster.
  const Row rows[] = {
      {"offline done", true, -1, 0, 0, 0, 0, nullptr},
      {"offline pending", true, -1, 0, 0, 997, 0, nullptr},
      {"offline failed", true, -1, 0, 0, 5023, 5023, u"139f"},
      {"no such resource", false, -1, 0, err::kResourceNotFound, 0, err::kResourceNotFound, u"138f"},
      {"resource refused", false, -1, 0, err::kAccessDenied, 0, err::kAccessDenied, u"5"},
      {"resource, no error", false, -1, 0, 0, 0, err::kResourceNotFound, u"138f"},
      {"cluster gone", true, 0, kRpcUnavailable, 0, 0, kRpcUnavailable, u"6ba"},
      {"cluster, no error", true, 0, 0, 0, 0, err::kResourceNotAvailable, u"138e"},
  };
  DefineClusterLibrary();
  for (const Row& row : rows) {
    cl.resources.clear();
    if (row.resourcePresent) cl.resources.push_back(CStoreDiskMonitor::kClusterResourceName);
    // A negative row value is passed on as -1. Any other value gets one more, for the open
    // IsClusterNode makes itself. So a row value of 0 lets only that open succeed, and the
    // shutdown's own open fails.
    cl.nodeOpens = row.nodeOpens < 0 ? -1 : row.nodeOpens + 1;
    cl.openClusterError = row.openClusterError;
    cl.openResourceError = row.openResourceError;
    cl.offlineResult = row.offlineResult;
    RunExchange(u"MSExchangeSA");
    // Only the events of this row's shutdown are compared.
    sim.eventLog.ClearEvents();
    // An error left over from before is never taken for the open's.
    sim.system.SetLastError(err::kInvalidParameter);
    EXPECT_EQ(monitor->ShutdownExchange(), row.result) << row.what;
    std::vector<std::u16string> expected{kStarts};
    if (row.hex) expected.push_back(StopFailed(row.hex, CStoreDiskMonitor::kClusterResourceName));
    expected.push_back(kDone);
    EXPECT_EQ(Events(), expected) << row.what;
    // On a node every row, failing or not, leaves the stop requests to the cluster.
    EXPECT_TRUE(sim.scm.StopRequests().empty()) << row.what << ": no service is stopped on a node";
    // Both counters must be back at zero after each row, whichever step failed.
    EXPECT_EQ(cl.openClusters, 0) << row.what;
    EXPECT_EQ(cl.openResources, 0) << row.what;
  }
  // Only the first three rows get as far as an offline request (done, pending and failed), so the
  // resource is recorded three times.
  EXPECT_EQ(cl.offlined, std::vector<std::u16string>(3, CStoreDiskMonitor::kClusterResourceName));
}

}  // namespace
}  // namespace talv::test
