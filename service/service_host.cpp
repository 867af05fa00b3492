#include "service/service_host.h"

#include <chrono>
#include <new>

#include "monitor/guard_status.h"
#include "monitor/store_disk_monitor.h"
#include "platform/text.h"
#include "resources/messages.h"
#include "service/check_command.h"
#include "service/security_descriptor.h"
#include "shutdown/message_format.h"

namespace talv {

namespace {

std::atomic<CServiceHost*> g_host{nullptr};

constexpr std::uint32_t kClassContextServer = 0x14;  // CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER
constexpr std::uint32_t kRegclsMultipleUse = 1;
constexpr std::uint32_t kCoinitMultithreaded = 0;
// How long the process waits, after the dispatcher returned, for the service
// thread to finish ServiceEntry.
constexpr std::uint32_t kServiceEntryEndWaitMs = 5000;
// The exit code of a stop whose message loop failed without a last error.
constexpr WinError kLoopFailedUnknown = err::kInvalidHandle;

std::uint32_t AddMargin(std::uint64_t ms) {
  const std::uint64_t hint = ms + CServiceHost::kStopProgressMarginMs;
  return hint > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(hint);
}


}  // namespace

CServiceHost::CServiceHost(Platform& platform)
    : CEventLogReporter(platform.eventLog, platform.console), platform_(platform) {
  g_host.store(this);
}

CServiceHost::~CServiceHost() {
  CServiceHost* self = this;
  g_host.compare_exchange_strong(self, nullptr);
}

CServiceHost* CServiceHost::Instance() { return g_host.load(); }

void CServiceHost::Setup(ClassTableEntry* classTable, ModuleHandle instance,
                         std::uint32_t serviceNameId) {
  InitServerModule(classTable, instance, platform_.com);
  runningAsService = 1;
  serviceName[0] = 0;
  platform_.system.LoadString(instance, serviceNameId, serviceName, kServiceNameUnits);
  char16_t display[kDisplayNameUnits] = {};
  platform_.system.LoadString(instance, resources::kIdDisplayName, display, kDisplayNameUnits);
  SetDisplayName(display);
  statusHandle = 0;
  ServiceStatus s;
  s.dwServiceType = svc::kWin32OwnProcess;
  s.dwCurrentState = svc::kStopped;
  s.dwControlsAccepted = svc::kAcceptStop;
  SetStatus(s);
}

ServiceStatus CServiceHost::Status() const {
  std::lock_guard<std::mutex> lock(statusLock_);
  return status_;
}

void CServiceHost::SetStatus(const ServiceStatus& s) {
  std::lock_guard<std::mutex> lock(statusLock_);
  status_ = s;
}

void CServiceHost::ReportStatus(std::uint32_t state) {
  // The record is stored and sent under one lock, so a report from the
  // handler's thread and one from the run thread never mix their fields.
  std::lock_guard<std::mutex> lock(statusLock_);
  if (stoppedReported_) return;
  if (status_.dwCurrentState == svc::kStopPending && state != svc::kStopPending) return;
  status_.dwCurrentState = state;
  status_.dwCheckPoint = 0;
  status_.dwWaitHint = 0;
  // A status the SCM refuses changes nothing the service could act on.
  (void)platform_.scm.SetStatus(statusHandle.load(), status_);
}

void CServiceHost::ReportStopPendingLocked() {
  if (stoppedReported_) return;
  status_.dwCheckPoint = status_.dwCurrentState == svc::kStopPending ? status_.dwCheckPoint + 1 : 1;
  status_.dwCurrentState = svc::kStopPending;
  std::uint64_t remaining = 0;
  if (stepActive_) {
    const std::uint64_t now = platform_.system.TickCountMs();
    const std::uint64_t end = stepStartMs_ + stepBoundMs_;
    remaining = end > now ? end - now : 0;
  }
  status_.dwWaitHint = AddMargin(remaining);
  (void)platform_.scm.SetStatus(statusHandle.load(), status_);
}

void CServiceHost::ReportStopPending() {
  std::lock_guard<std::mutex> lock(statusLock_);
  ReportStopPendingLocked();
}

void CServiceHost::ReportStopped() {
  std::lock_guard<std::mutex> lock(statusLock_);
  if (stoppedReported_) return;
  stoppedReported_ = true;
  status_.dwCurrentState = svc::kStopped;
  status_.dwCheckPoint = 0;
  status_.dwWaitHint = 0;
  (void)platform_.scm.SetStatus(statusHandle.load(), status_);
}

void CServiceHost::SetExitCode(WinError code) {
  std::lock_guard<std::mutex> lock(statusLock_);
  status_.dwWin32ExitCode = code;
}

void CServiceHost::NextStepLocked(std::uint32_t ms, std::uint64_t nowMs) {
  stepActive_ = true;
  stepStartMs_ = nowMs;
  stepBoundMs_ = ms;
  if (status_.dwCurrentState == svc::kStopPending) ReportStopPendingLocked();
}

void CServiceHost::NextStep(std::uint32_t ms) {
  // Under the lock the handler reports stop pending under: a stop handled
  // before this point shows this step's progress, one handled after it
  // covers what remains of this step.
  std::lock_guard<std::mutex> lock(statusLock_);
  NextStepLocked(ms, platform_.system.TickCountMs());
}

void CServiceHost::EndStep() {
  std::lock_guard<std::mutex> lock(statusLock_);
  stepActive_ = false;
}

void CServiceHost::WriteLibraryEvent(std::uint32_t id, std::uint16_t type, OutsideLibrary library,
                                     std::uint64_t ms) {
  char16_t templ[256];
  if (platform_.system.LoadString(0, id, templ, 256) <= 0) return;
  const MessageArg args[] = {MessageArg::Text(LibraryText(library)),
                             MessageArg::Number(static_cast<std::int64_t>(ms / 1000))};
  WriteEventLog(type, FormatMessageText(templ, args, 2).c_str());
}

void CServiceHost::LibraryCallBegins(OutsideLibrary library, std::uint32_t ms) {
  std::uint64_t took = 0;
  bool told;
  OutsideLibrary before;
  {
    std::lock_guard<std::mutex> lock(statusLock_);
    const std::uint64_t now = platform_.system.TickCountMs();
    before = call_.library;
    told = call_.End(now, &took);
    call_.Begin(library, ms, now);
    NextStepLocked(ms, now);
  }
  if (told) WriteLibraryEvent(resources::kIdLibraryAnswered, evt::kInformation, before, took);
}

void CServiceHost::LibraryCallEnded() {
  std::uint64_t took = 0;
  bool told;
  OutsideLibrary library;
  {
    std::lock_guard<std::mutex> lock(statusLock_);
    library = call_.library;
    told = call_.End(platform_.system.TickCountMs(), &took);
    // Nothing of the call is left to wait for.
    stepActive_ = false;
  }
  if (told) WriteLibraryEvent(resources::kIdLibraryAnswered, evt::kInformation, library, took);
}

void CServiceHost::LookAtLibraryCall() {
  std::uint64_t forMs = 0;
  bool overdue, end = false;
  OutsideLibrary library;
  {
    std::lock_guard<std::mutex> lock(statusLock_);
    if (endedByWatchdog_) return;
    const std::uint64_t now = platform_.system.TickCountMs();
    library = call_.library;
    overdue = call_.BecameOverdue(now, bounds::kLibraryCallMs, &forMs);
    // A stop that waits for a call stuck past the watchdog's bound and past
    // its own step's: never while a shutdown step runs within its bound.
    const bool stopping =
        !stoppedReported_ && (stopRequested.load() || status_.dwCurrentState == svc::kStopPending);
    if (stopping && call_.active && call_.overdueTold) {
      const std::uint32_t bound =
          call_.stepMs > bounds::kLibraryCallMs ? call_.stepMs : bounds::kLibraryCallMs;
      end = call_.Elapsed(now) >= bound;
    }
    if (end) endedByWatchdog_ = true;
  }
  if (overdue)
    WriteLibraryEvent(resources::kIdLibraryNotAnswering, evt::kError, library, forMs);
  if (!end) return;
  // The stop the administrator asked for completes, with the reason in the
  // event log. TerminateProcess, not ExitProcess: the stuck library's detach
  // code could deadlock the end of the process.
  SetExitCode(kStoppedByWatchdog);
  ReportStopped();
  WriteEventLog(evt::kInformation, resources::kTextServiceStopped);
  platform_.system.TerminateProcess(kStoppedByWatchdog);
}

void CServiceHost::ReportRunningUnlessStopping() {
  // Checked under the lock the handler reports stop pending under: a stop
  // handled before this point is seen, one handled after it follows the
  // running report.
  std::lock_guard<std::mutex> lock(statusLock_);
  if (stoppedReported_ || stopRequested.load() || status_.dwCurrentState == svc::kStopPending)
    return;
  status_.dwCurrentState = svc::kRunning;
  (void)platform_.scm.SetStatus(statusHandle.load(), status_);
}

void CServiceHost::ClearStatusProgress() {
  std::lock_guard<std::mutex> lock(statusLock_);
  status_.dwWin32ExitCode = 0;
  // A stop handled meanwhile keeps its check point for the next report.
  if (status_.dwCurrentState == svc::kStopPending) return;
  status_.dwCheckPoint = 0;
  status_.dwWaitHint = 0;
}

void CServiceHost::SetInServiceEntry(bool inside) {
  // Notified under the lock: once the waiter sees the flag clear, this
  // thread touches the host no more.
  std::lock_guard<std::mutex> lock(entryLock_);
  inServiceEntry_ = inside;
  entryLeft_.notify_all();
}

void CServiceHost::WaitForServiceEntryToEnd(std::uint32_t ms) {
  std::unique_lock<std::mutex> lock(entryLock_);
  entryLeft_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !inServiceEntry_; });
}

void CServiceHost::RunService() {
  Windowing& windowing = platform_.windowing;
  runThreadId = windowing.CurrentThreadId();
  // The run leaves COM once at its end whatever the join answered.
  (void)platform_.com.CoInitializeEx(kCoinitMultithreaded);
  ComApartment apartment(platform_.com, true);
  CProcessSecurityDescriptor sd(platform_.security);
  InitializeProcessSecurity(platform_.com, sd);
  RegisterClassFactories(kClassContextServer, kRegclsMultipleUse);
  WriteEventLog(evt::kInformation, resources::kTextServiceStarted);
  // A stop that came before this point is never followed by "running".
  if (runningAsService) ReportRunningUnlessStopping();

  // The window's creation result is not looked at: the loop runs whether or
  // not the monitor exists, and the service stays stoppable.
  // The watchdog over calls into outside libraries; without it (no thread
  // to be had) the run goes on unwatched.
  (void)watchdog_.Start([](void* self) { static_cast<CServiceHost*>(self)->LookAtLibraryCall(); },
                        this);

  WindowHandle desktop = windowing.DesktopWindow();
  if (!monitor_) monitor_.reset(new (std::nothrow) CStoreDiskMonitor(platform_, *this));
  if (monitor_) {
    // A stop that waits for a shutdown of Exchange shows its progress.
    monitor_->SetShutdownProgress(this);
    // Only the service publishes its state for -Check.
    if (runningAsService) monitor_->PublishStatus();
    WindowCreateParams params = CStoreDiskMonitor::DefaultCreateParams(windowing);
    params.parent = desktop;
    monitor_->Create(params);
  }

  // A stop that came before this thread could take posted messages is seen
  // here; one that comes later arrives as WM_QUIT. A failing queue (-1)
  // ends the loop with message 113 and its error as the exit code.
  if (!stopRequested.load()) {
    WindowMessage msg;
    int got;
    while ((got = windowing.GetMessage(&msg)) > 0) {
      windowing.DispatchMessage(msg);
      EndStep();
    }
    if (got < 0) {
      // A failing queue would fail again at once: the run ends, as an error.
      WinError e = platform_.system.GetLastError();
      if (e == err::kSuccess) e = kLoopFailedUnknown;
      SetExitCode(e);
      char16_t templ[256];
      if (platform_.system.LoadString(0, resources::kIdMessageLoopFailed, templ, 256) > 0) {
        const MessageArg arg = MessageArg::Number(e);
        WriteEventLog(evt::kError, FormatMessageText(templ, &arg, 1).c_str());
      }
    }
  }

  watchdog_.Stop();
  RevokeClassFactories();
  apartment.reset();  // COM is left before the descriptor it was given goes (sd's end)
}

void ServiceEntry(std::uint32_t /*argc*/, char16_t** /*argv*/) {
  CServiceHost* host = CServiceHost::Instance();
  if (host == nullptr) return;
  // Launch waits for the end of this scope before the process may end.
  struct InsideEntry {
    CServiceHost& host;
    explicit InsideEntry(CServiceHost& h) : host(h) { host.SetInServiceEntry(true); }
    ~InsideEntry() { host.SetInServiceEntry(false); }
  } inside(*host);
  ServiceStatus s = host->Status();
  s.dwCurrentState = svc::kStartPending;
  host->SetStatus(s);
  StatusHandle handle = 0;
  WinError registered =
      host->platform().scm.RegisterControlHandler(host->serviceName, ControlHandler, &handle);
  if (registered != err::kSuccess || handle == 0) {
    host->WriteEventLog(evt::kError, resources::kTextHandlerNotInstalled);
    // Without a handler no state can ever be reported, and the dispatcher
    // would wait for ever with the service start-pending. The process ends
    // instead: the manager records an unexpected end and runs the service's
    // recovery actions.
    host->platform().system.ExitProcess(registered != err::kSuccess ? registered
                                                                    : err::kInvalidHandle);
    return;
  }
  host->statusHandle = handle;
  host->ReportStatus(svc::kStartPending);
  // One step under the lock: a stop handled meanwhile is never overwritten.
  host->ClearStatusProgress();
  host->RunService();
  // A stopped service has no state to publish.
  (void)DeleteGuardStatus(host->platform().registry);
  host->ReportStopped();
  host->WriteEventLog(evt::kInformation, resources::kTextServiceStopped);
}

void ControlHandler(std::uint32_t control) {
  CServiceHost* host = CServiceHost::Instance();
  if (host == nullptr || control != svc::kControlStop) return;
  host->ReportStopPending();
  host->stopRequested = true;
  std::uint32_t thread = host->runThreadId.load();
  if (thread != 0) host->platform().windowing.PostThreadMessage(thread, wm::kQuit, 0, 0);
}

void CServiceHost::Launch() {
  if (runningAsService) {
    if (platform_.scm.StartDispatcher(serviceName, ServiceEntry) != err::kSuccess)
      runningAsService = 0;
    if (runningAsService) {
      // The dispatcher returns as soon as the stopped state is reported,
      // while the service thread still writes "Service stopped": the process
      // end (static destructors, then the end of every thread) must not
      // come before that thread is done with the host.
      WaitForServiceEntryToEnd(kServiceEntryEndWaitMs);
      return;
    }
  }
  RunService();
}

const char16_t* FindNextSwitch(const char16_t* text, const char16_t* separators) {
  if (text == nullptr) return nullptr;
  for (const char16_t* p = text; *p; ++p)
    for (const char16_t* s = separators; *s; ++s)
      if (*p == *s) return p + 1;
  return nullptr;
}

int ProcessEntry(CServiceHost& host, ModuleHandle instance) {
  Platform& platform = host.platform();
  const char16_t* commandLine = platform.system.CommandLine();
  host.Setup(ProgramClassTable(), instance, resources::kIdServiceName);
  // No critical-error or open-file error box may ever wait for a click on
  // an unattended server.
  platform.system.SetErrorMode(platform.system.GetErrorMode() | 0x8001u);
  host.runningAsService = 1;

  const char16_t* separators = u"-/";
  // A line that begins with the check is the check and nothing else: a
  // monitoring agent's words after it never start the live monitor or
  // another switch.
  if (const char16_t* first = FindNextSwitch(commandLine, separators);
      first != nullptr && StartsWithCheckWord(first))
    return IsCheckSwitch(first) ? RunCheckCommand(host) : RunCheckUsage(host);
  for (const char16_t* token = FindNextSwitch(commandLine, separators); token != nullptr;
       token = FindNextSwitch(token, separators)) {
    if (SameName(token, u"UnregServer")) return static_cast<int>(host.UnregisterProgram());
    if (SameName(token, u"RegServer")) return static_cast<int>(host.RegisterProgram(true, false));
    if (SameName(token, u"Service")) return static_cast<int>(host.RegisterProgram(true, true));
    if (IsCheckSwitch(token)) return RunCheckCommand(host);
  }

  UniqueKey appIds;
  if (WinError e = Open(appIds, platform.registry, reg::kClassesRoot, u"AppID", reg::kRead))
    return static_cast<int>(e);
  UniqueKey identity;
  if (WinError e = Open(identity, platform.registry, appIds.get(), kAppIdKey, reg::kRead))
    return static_cast<int>(e);
  std::uint8_t data[260];
  std::uint32_t size = sizeof data;
  std::uint32_t type = 0;
  host.runningAsService =
      platform.registry.QueryValue(identity.get(), u"LocalService", &type, data, &size) ==
              err::kSuccess
          ? 1
          : 0;
  host.Launch();
  identity.reset();
  appIds.reset();
  return static_cast<int>(host.Status().dwWin32ExitCode);
}

}  // namespace talv
