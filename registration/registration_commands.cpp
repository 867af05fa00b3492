// The registration commands of the service host: "RegServer", "Service"
// and "UnregServer" write or remove the program's application identity,
// install, reconfigure or delete the TALVMON service, register or
// unregister the type library and the event source's message file. A run
// either completes or fails with the failed step's error; an earlier
// service that does not stop leaves everything as it was, and a reinstall
// that fails later puts back the identity, event source and type library
// the earlier build registered. Failures are shown in message boxes, or,
// where no one could see a box, written to the event log and standard error.
#include "registration/event_source.h"
#include "registration/key_tree_copy.h"
#include "registration/registry_script.h"
#include "registration/type_library.h"
#include "resources/messages.h"
#include "service/service_host.h"

namespace talv {

namespace {

constexpr std::uint16_t kRegistryScriptId = 100;
constexpr const char16_t* kLocalService = u"TALVMON";
constexpr const char16_t* kServiceParameters = u"-Service";
// The type library's key, all its versions and builds below it.
constexpr const char16_t* kTypeLibKey = u"TypeLib\\{6A1C7E51-3B94-4D0F-9E21-5C8A7D3F0B16}";
// The one service TALVMON depends on, as a double-NUL-terminated list.
constexpr char16_t kDependencies[] = u"QORDAS\0";

WinError SetString(Registry& registry, RegKey key, const char16_t* name, const char16_t* text) {
  std::uint32_t units = 0;
  while (text[units]) ++units;
  return registry.SetValue(key, name, reg::kSz, text, (units + 1) * sizeof(char16_t));
}

RegistryScriptPorts ScriptPorts(Platform& p) {
  return RegistryScriptPorts{p.registry, p.system, p.resources, &p.libraries};
}

// Whether the service is there (anything but 1060 when it is opened): 0
// and `*installed`, or the error of a manager that cannot be opened at all
// (no administrator rights), which is not "nothing installed".
WinError ServicePresence(ServiceManager& scm, const char16_t* name, bool* installed) {
  UniqueScHandle manager;
  if (WinError e = OpenManager(manager, scm, svc::kManagerAllAccess)) return e;
  UniqueScHandle service;
  *installed = OpenService(service, scm, manager.get(), name, svc::kQueryConfig) !=
               err::kServiceDoesNotExist;
  return err::kSuccess;
}

// A deleted service stays in the manager, marked for deletion, while a
// handle to it is open somewhere; only then can it be created anew.
constexpr std::uint32_t kGonePollMs = 250;

bool WaitUntilGone(Platform& p, const char16_t* name, std::uint32_t boundMs) {
  for (std::uint32_t waited = 0;; waited += kGonePollMs) {
    bool installed = true;
    if (ServicePresence(p.scm, name, &installed) == err::kSuccess && !installed) return true;
    if (waited >= boundMs) return false;
    p.system.Sleep(kGonePollMs);
  }
}

// How often a changing service's status is read, and how long one whose
// wait hint is 0 may go without progress.
constexpr std::uint32_t kPollMs = 250;
constexpr std::uint32_t kLeastWaitHintMs = 2000;

// Waits, one poll at a time, for a service on its way to another state, by
// the Service Control Manager's progress rule: a new state, a rising check
// point, or a wait hint not yet used up; and `boundMs` in all at most.
class ProgressWatch {
 public:
  explicit ProgressWatch(std::uint32_t boundMs) : boundMs_(boundMs) {}
  // Takes `st` as the latest status; false when it shows no progress within
  // its wait hint or the bound is reached, else true after one poll's sleep.
  bool Wait(System& system, const ServiceStatus& st) {
    if (first_ || st.dwCurrentState != last_.dwCurrentState || st.dwCheckPoint > last_.dwCheckPoint)
      sinceProgress_ = 0;
    first_ = false;
    last_ = st;
    const std::uint32_t hint = st.dwWaitHint > kLeastWaitHintMs ? st.dwWaitHint : kLeastWaitHintMs;
    if (waited_ >= boundMs_ || sinceProgress_ >= hint) return false;
    system.Sleep(kPollMs);
    waited_ += kPollMs;
    sinceProgress_ += kPollMs;
    return true;
  }
  // A request the service has just taken counts as progress.
  void Progressed() { sinceProgress_ = 0; }

 private:
  std::uint32_t boundMs_;
  std::uint32_t waited_ = 0;
  std::uint32_t sinceProgress_ = 0;
  bool first_ = true;
  ServiceStatus last_;
};

// Stops the service (a handle with stop and status access) and waits until
// it has stopped, while its status shows progress and at most `boundMs`.
// `*wasRunning`: whether it ran (or was starting or paused) before;
// `*stopTaken`: whether it accepted the stop (this one, or one before the
// run: found stop-pending). 0 once stopped; 1053 when it did not stop in
// time; else the refusal.
WinError StopAndWait(Platform& p, ScHandle service, std::uint32_t boundMs, bool* wasRunning,
                     bool* stopTaken) {
  ProgressWatch watch(boundMs);
  *stopTaken = false;
  for (bool first = true;; first = false) {
    ServiceStatus st;
    if (WinError e = p.scm.QueryStatus(service, &st)) return e;
    if (first) *wasRunning = st.dwCurrentState != svc::kStopped && st.dwCurrentState != svc::kStopPending;
    if (st.dwCurrentState == svc::kStopped) return err::kSuccess;
    if (st.dwCurrentState == svc::kStopPending) *stopTaken = true;
    if (!*stopTaken) {
      WinError e = p.scm.Control(service, svc::kControlStop, nullptr);
      if (e == err::kSuccess) {
        *stopTaken = true;
        watch.Progressed();
        continue;  // its stop-pending state next
      }
      // Not now (still starting, pausing, ...) or stopped meanwhile: the
      // status decides; any other refusal ends the wait.
      if (e != err::kServiceCannotAcceptCtrl && e != err::kServiceNotActive) return e;
    }
    if (!watch.Wait(p.system, st)) return err::kServiceRequestTimeout;
  }
}

// The error of a service that stopped instead of running: its own exit
// code, or ERROR_SERVICE_NOT_ACTIVE when it gave none.
WinError ExitCodeOf(const ServiceStatus& st) {
  constexpr WinError kServiceSpecificError = 1066;  // ERROR_SERVICE_SPECIFIC_ERROR
  if (st.dwWin32ExitCode == kServiceSpecificError && st.dwServiceSpecificExitCode != 0)
    return st.dwServiceSpecificExitCode;
  return st.dwWin32ExitCode != 0 ? st.dwWin32ExitCode : err::kServiceNotActive;
}

// Starts the service (a handle with start and status access) and waits until
// it reports running, by the same rule and bound as a stop: 0 once running
// (or when it ran already), the service's exit code when it stopped instead,
// 1053 when it did neither in time, else the refusal of the start.
WinError StartAndWait(Platform& p, ScHandle service, std::uint32_t boundMs) {
  WinError e = p.scm.Start(service);
  if (e != err::kSuccess && e != err::kServiceAlreadyRunning) return e;
  ProgressWatch watch(boundMs);
  for (;;) {
    ServiceStatus st;
    if ((e = p.scm.QueryStatus(service, &st))) return e;
    if (st.dwCurrentState == svc::kRunning) return err::kSuccess;
    if (st.dwCurrentState == svc::kStopped) return ExitCodeOf(st);
    if (!watch.Wait(p.system, st)) return err::kServiceRequestTimeout;
  }
}

// Said on standard error and as a warning event: a state of the service
// the administrator should know of after a run that did not fail. The text
// is the executable's own string `id`.
void Note(CServiceHost& host, std::uint32_t id) {
  char16_t text[256] = {};
  if (host.platform().system.LoadString(0, id, text, static_cast<int>(std::size(text))) <= 0) return;
  host.WriteEvent(evt::kWarning, text);
  host.platform().ui.WriteError(text);
}

// The start type of the installed service, from its key ("Start"), or
// kNoChange when it cannot be read.
std::uint32_t StartTypeOf(Registry& registry, const char16_t* name) {
  UniqueKey key;
  const std::u16string path = std::u16string(u"System\\CurrentControlSet\\Services\\") + name;
  if (Open(key, registry, reg::kLocalMachine, path.c_str(), reg::kQueryValue)) return svc::kNoChange;
  std::uint32_t type = 0, value = 0, size = sizeof value;
  if (registry.QueryValue(key.get(), u"Start", &type, &value, &size) || type != reg::kDword)
    return svc::kNoChange;
  return value;
}

// A stop the service took but did not finish within the bound: it is
// still shutting Exchange down and stops by itself afterwards.
constexpr const char16_t* kStopOutlastsBound =
    u"Service did not stop in time: it stops when its shutdown of Exchange has ended "
    u"and must then be started again (sc start TALVMON)";

// Whether a person can see and answer a box: not LocalSystem (a service, a
// package's deferred custom action, a start-up installation by policy), a
// visible window station, and this thread's desktop receiving input (not a
// locked console). A check that cannot be made answers no.
bool SomeoneCanAnswer(UserInterface& ui) {
  bool localSystem = true, visible = false, onInput = false;
  return ui.RunsAsLocalSystem(&localSystem) == err::kSuccess && !localSystem &&
         ui.WindowStationVisible(&visible) == err::kSuccess && visible &&
         ui.ThreadOnInputDesktop(&onInput) == err::kSuccess && onInput;
}

}  // namespace

void CServiceHost::ShowMessage(const char16_t* text) {
  if (SomeoneCanAnswer(platform_.ui) &&
      platform_.ui.MessageBox(text, serviceName, ui::kOk, kUnansweredBoxMinutes * 60 * 1000) !=
          ui::kNoAnswer)
    return;
  // Nobody could dismiss a box here, or nobody did: the message is kept.
  WriteEvent(evt::kError, text);
  platform_.ui.WriteError(text);
}

bool CServiceHost::IsServiceInstalled() {
  bool installed = false;
  return ServicePresence(platform_.scm, serviceName, &installed) == err::kSuccess && installed;
}

WinError CServiceHost::OpenOwnService(UniqueScHandle& manager, UniqueScHandle& service,
                                      std::uint32_t access) {
  if (WinError e = OpenManager(manager, platform_.scm, svc::kManagerAllAccess)) {
    ShowMessage(u"Couldn't open service manager");
    return e;
  }
  WinError e = OpenService(service, platform_.scm, manager.get(), serviceName, access);
  if (e != err::kSuccess && e != err::kServiceDoesNotExist) {
    manager.reset();
    ShowMessage(u"Couldn't open service");
  }
  return e;
}

WinError CServiceHost::StopService(bool* wasRunning) {
  *wasRunning = false;
  UniqueScHandle manager;
  UniqueScHandle service;
  WinError e = OpenOwnService(manager, service, svc::kStop | svc::kQueryStatus);
  if (e == err::kServiceDoesNotExist) return err::kSuccess;
  bool stopTaken = false;
  if (e == err::kSuccess &&
      (e = StopAndWait(platform_, service.get(), serviceStopBoundMs, wasRunning, &stopTaken))) {
    service.reset();
    manager.reset();
    ShowMessage(stopTaken ? kStopOutlastsBound : u"Service could not be stopped");
  }
  return e;
}

WinError CServiceHost::StartService() {
  UniqueScHandle manager;
  UniqueScHandle service;
  WinError e = OpenOwnService(manager, service, svc::kStart | svc::kQueryStatus);
  if (e != err::kSuccess) return e;
  if ((e = StartAndWait(platform_, service.get(), serviceStopBoundMs)) == err::kSuccess) return e;
  service.reset();
  manager.reset();
  ShowMessage(u"Couldn't start service");
  return e;
}

WinError CServiceHost::InstallService() {
  UniqueScHandle manager;
  UniqueScHandle service;
  WinError e = OpenOwnService(manager, service, svc::kChangeConfig);
  if (e != err::kSuccess && e != err::kServiceDoesNotExist) return e;
  // The image path is quoted: an unquoted path with spaces (such as one
  // under "C:\Program Files") would let another program run as LocalSystem.
  constexpr std::uint32_t kPathUnits = 260;
  char16_t path[kPathUnits + 2] = {};
  std::uint32_t length = platform_.system.ModuleFileName(0, path + 1, kPathUnits);
  if (length >= kPathUnits) length = kPathUnits - 1;
  path[0] = u'"';
  path[length + 1] = u'"';
  path[length + 2] = 0;

  ServiceCreateParams params;
  params.serviceName = serviceName;
  params.displayName = displayName;
  params.desiredAccess = svc::kAllAccess;
  params.serviceType = svc::kWin32OwnProcess;
  params.startType = svc::kDemandStart;
  params.errorControl = svc::kErrorNormal;
  params.binaryPathName = path;
  params.dependencies = kDependencies;
  if (e == err::kSuccess) {
    // An earlier service is changed in place: its key, its Parameters (the
    // settings), its start type, account and failure actions stay as the
    // administrator left them.
    params.startType = svc::kNoChange;
    e = platform_.scm.ChangeConfig(service.get(), params);
    if (e == err::kSuccess) return e;
    params.startType = svc::kDemandStart;
    service.reset();
    if (e != err::kServiceMarkedForDelete) {
      manager.reset();
      ShowMessage(u"Couldn't configure service");
      return e;
    }
    // Deleted by someone else and still held open somewhere: it can be
    // made anew once it has gone.
    if (!WaitUntilGone(platform_, serviceName, serviceGoneBoundMs)) {
      manager.reset();
      ShowMessage(u"Couldn't create service");
      return e;
    }
  }
  if ((e = CreateService(service, platform_.scm, manager.get(), params)) != err::kSuccess) {
    manager.reset();
    ShowMessage(u"Couldn't create service");
    return e;
  }
  return err::kSuccess;
}

WinError CServiceHost::UninstallService() {
  UniqueScHandle manager;
  UniqueScHandle service;
  WinError e = OpenOwnService(manager, service, svc::kStop | svc::kQueryStatus | svc::kDelete);
  if (e == err::kServiceDoesNotExist) return err::kSuccess;
  if (e != err::kSuccess) return e;
  // Stopped first: a service that does not stop is not deleted at all.
  bool wasRunning = false;
  bool stopTaken = false;
  if ((e = StopAndWait(platform_, service.get(), serviceStopBoundMs, &wasRunning, &stopTaken))) {
    service.reset();
    manager.reset();
    ShowMessage(stopTaken ? kStopOutlastsBound : u"Service could not be stopped");
    return e;
  }
  e = platform_.scm.DeleteService(service.get());
  service.reset();
  manager.reset();
  if (e != err::kSuccess) {
    ShowMessage(u"Service could not be deleted");
    return e;
  }
  // The deletion cannot be undone: held open elsewhere (the Services
  // console, a monitoring agent), the entry goes when that program lets go.
  if (!WaitUntilGone(platform_, serviceName, serviceGoneBoundMs)) Note(*this, resources::kIdServiceHeldOpen);
  return err::kSuccess;
}

HResult CServiceHost::RegisterProgram(bool registerTypeLib, bool asService) {
  ComApartment apartment;
  HResult hr = CoInitialize(apartment, platform_.com);
  if (com::Failed(hr)) return hr;
  // An earlier service is stopped (for "Service") or removed (for
  // "RegServer") before anything is written: one that does not stop
  // leaves everything as it was.
  const bool earlier = IsServiceInstalled();
  bool wasRunning = false;
  if (WinError e = asService ? StopService(&wasRunning) : UninstallService())
    return HResultFromWin32(e);

  // What a failed reinstall puts back: the identity, the event source and
  // the type library as the earlier build left them.
  KeyTreeCopy before[3];
  const std::u16string identityPath = std::u16string(u"AppID\\") + kAppIdKey;
  const std::u16string sourcePath = std::u16string(kEventSourcesKey) + u"\\" + displayName;
  if (earlier) {
    const WinError taken[] = {
        before[0].Take(platform_.registry, reg::kClassesRoot, identityPath.c_str()),
        before[1].Take(platform_.registry, reg::kLocalMachine, sourcePath.c_str()),
        before[2].Take(platform_.registry, reg::kClassesRoot, kTypeLibKey),
    };
    for (WinError e : taken)
      if (e != err::kSuccess) {
        if (wasRunning) (void)StartService();  // said by its own message when it fails
        return HResultFromWin32(e);
      }
  }

  UniqueKey appIds;
  UniqueKey identity;
  HResult result = [&]() -> HResult {
    ApplyRegistryScript(ScriptPorts(platform_), moduleInstance, kRegistryScriptId,
                        ScriptDirection::kRegister);
    // Events are written without it too, only shown plainer: not a failure of the command.
    if (RegisterEventMessageFile(platform_.registry, platform_.system, displayName) != err::kSuccess)
      ShowMessage(u"Couldn't register event source");
    WinError e = Open(appIds, platform_.registry, reg::kClassesRoot, u"AppID", reg::kWrite);
    if (e == err::kSuccess) e = Open(identity, platform_.registry, appIds.get(), kAppIdKey, reg::kWrite);
    if (e != err::kSuccess) return e;  // nothing more is done: no service, no type library
    // Absent (2) on a first registration: nothing to remove.
    (void)platform_.registry.DeleteValue(identity.get(), u"LocalService");
    if (asService) {
      // Without them the program would not know itself for the service.
      if ((e = SetString(platform_.registry, identity.get(), u"LocalService", kLocalService)) ||
          (e = SetString(platform_.registry, identity.get(), u"ServiceParameters", kServiceParameters))) {
        ShowMessage(u"Couldn't register service identity");
        return HResultFromWin32(e);
      }
    }
    // The service comes last: a failure before it leaves an earlier
    // service unchanged.
    HResult typeLib = RegisterModuleClasses(TypeLibraryPorts(platform_), *this, registerTypeLib, nullptr);
    if (com::Failed(typeLib)) return typeLib;
    if (asService)
      if (WinError installed = InstallService()) return HResultFromWin32(installed);
    return typeLib;
  }();
  identity.reset();
  appIds.reset();
  if (result != 0 && asService && !earlier) {
    // A first installation that failed takes back what it wrote, so that
    // an installer's rollback leaves nothing of it behind.
    ApplyRegistryScript(ScriptPorts(platform_), moduleInstance, kRegistryScriptId,
                        ScriptDirection::kUnregister);
    (void)UnregisterEventMessageFile(platform_.registry, displayName);  // as the rest: best effort
    UnregisterModuleClasses(TypeLibraryPorts(platform_), *this, true, nullptr);
  }
  if (result != 0 && earlier)
    for (const KeyTreeCopy& copy : before) (void)copy.Restore(platform_.registry);  // best effort
  // A service that ran before runs again, whatever else happened: the
  // guard is never left off.
  if (wasRunning) {
    if (WinError e = StartService(); e != err::kSuccess && result == 0) result = HResultFromWin32(e);
  } else if (asService && earlier && result == 0 &&
             StartTypeOf(platform_.registry, serviceName) == svc::kAutoStart) {
    // Stopped by someone (an administrator, or an earlier package's own
    // removal); its rule stands, but an automatic service that is off is said.
    Note(*this, resources::kIdAutomaticButStopped);
  }
  apartment.reset();  // COM is left before the keys are closed
  return result;
}

HResult CServiceHost::UnregisterProgram() {
  ComApartment apartment;
  HResult hr = CoInitialize(apartment, platform_.com);
  if (com::Failed(hr)) return hr;
  // The service goes first: while it is still there, so is everything it
  // needs to start (the identity's "LocalService" above all).
  if (WinError e = UninstallService()) return HResultFromWin32(e);
  ApplyRegistryScript(ScriptPorts(platform_), moduleInstance, kRegistryScriptId,
                      ScriptDirection::kUnregister);
  if (UnregisterEventMessageFile(platform_.registry, displayName) != err::kSuccess)
    ShowMessage(u"Couldn't remove event source");
  UnregisterModuleClasses(TypeLibraryPorts(platform_), *this, true, nullptr);
  return 0;
}

}  // namespace talv
