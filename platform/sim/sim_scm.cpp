/*
 * Simulates the Windows service control manager, and the service process it talks to, for tests.
 * Services sit in a map keyed by folded name, and each open handle counts toward its service so
 * that a deletion can wait until the service has stopped and its last handle has closed. A stop
 * can stay pending for a set number of status queries and a span of simulated clock time before
 * the service reads as stopped. StartDispatcher runs the service main on a worker thread while the
 * calling thread delivers controls from SendControl to the registered handler; SetStatus reports
 * end that loop. When a registry is given, each service's start type is mirrored into its key, and
 * the key is removed when the service goes.
 */
#include "platform/sim/sim_scm.h"

#include <algorithm>

#include "platform/sim/sim_registry.h"
#include "platform/sim/text.h"

namespace talv::sim {

namespace {
constexpr WinError kInvalidName = 123;        // ERROR_INVALID_NAME
constexpr WinError kServiceNotInExe = 1083;   // ERROR_SERVICE_NOT_IN_EXE
// Bit needed on the manager handle's access for CreateService.
constexpr std::uint32_t kManagerCreateService = 0x0002;
// Bit needed on a service handle's access for the interrogate control.
constexpr std::uint32_t kServiceInterrogate = 0x0080;
// Added to the accepted controls only while the service is paused.
constexpr std::uint32_t kAcceptPauseContinue = 0x0002;
// Ends in a backslash so that appending a service name gives its key path, e.g. "Foo" gives
// "...\\Services\\Foo".
constexpr std::u16string_view kServicesKey = u"System\\CurrentControlSet\\Services\\";

// Parses a list of NUL-terminated items that ends with an empty one: u"a\0bc\0\0" gives {"a",
// "bc"}; a null pointer or a list starting with NUL gives an empty vector.
std::vector<std::u16string> SplitMultiString(const char16_t* list) {
  std::vector<std::u16string> out;
  if (!list) return out;
  while (*list) {
    std::u16string item(list);
    list += item.size() + 1;
    out.push_back(std::move(item));
  }
  return out;
}
}  // namespace

struct SimServiceManager::Service {
  SimServiceConfig config;
  ServiceBehaviour behaviour;
  std::uint32_t state = svc::kStopped;
  bool markedForDelete = false;
  unsigned queries = 0;
  // Raised by NewHandle and lowered by CloseHandle; a service marked for deletion is erased only
  // when this is zero.
  unsigned openHandles = 0;
  // Stop-pending bookkeeping after an accepted stop.
  unsigned pendingQueriesLeft = 0;
  // Clock time from which the pending stop may complete.
  std::uint64_t stopDueMs = 0;
  // Clock time the stop was accepted; StatusOf counts checkpoints from it.
  std::uint64_t stopTakenMs = 0;
  std::uint32_t exitCode = 0;  // of its last run, once stopped
};

// The registry may be null; then no service key is written or removed.
SimServiceManager::SimServiceManager(SimClock& clock, SimRegistry* registry)
    : clock_(clock), registry_(registry) {}

void SimServiceManager::EraseService(
    std::map<std::u16string, std::shared_ptr<Service>>::iterator it) const {
  // The service's key goes with it, and with the key its Parameters.
  if (registry_) registry_->RemoveTree(reg::kLocalMachine, std::u16string(kServicesKey) + it->second->config.name);
  // Invalidates it; each caller returns straight after.
  services_.erase(it);
}
// A std::thread destroyed while still joinable ends the program, so the worker is joined here.
SimServiceManager::~SimServiceManager() {
  // A service main still running after its dispatcher returned ends here.
  if (worker_.joinable()) worker_.join();
}

// The pointer stays valid until that handle's entry is erased, because map nodes do not move.
SimServiceManager::OpenHandle* SimServiceManager::Find(ScHandle h) {
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : &it->second;
}

// Handle ids step by 8 from nextHandle_; manager handles carry no service and so count toward
// none.
ScHandle SimServiceManager::NewHandle(OpenHandle h) {
  ScHandle id = nextHandle_;
  nextHandle_ += 8;
  if (h.service) ++h.service->openHandles;
  handles_.emplace(id, std::move(h));
  return id;
}

// Even this lookup can erase: it is where a pending deletion completes, so every by-name query
// sees the service as gone once it qualifies.
std::shared_ptr<SimServiceManager::Service> SimServiceManager::FindService(
    std::u16string_view name) const {
  auto it = services_.find(Folded(name));
  if (it == services_.end()) return nullptr;
  Service& s = *it->second;
  // A service marked for deletion that has since stopped, with no handle
  // open, is gone.
  if (s.markedForDelete && s.openHandles == 0) {
    Refresh(s);
    if (s.state == svc::kStopped) {
      EraseService(it);
      return nullptr;
    }
  }
  return it->second;
}

// Both conditions must hold. With stopPendingQueries 2 and no delay, the first two QueryStatus
// calls see stop pending, and the third finds the count at zero and reports stopped.
void SimServiceManager::Refresh(Service& s) const {
  if (s.state == svc::kStopPending && s.pendingQueriesLeft == 0 && clock_.NowMs() >= s.stopDueMs)
    s.state = svc::kStopped;
}

// Service type falls back to own-process when the configured type is zero; the accepted controls
// follow the current state and the behaviour's acceptStop.
ServiceStatus SimServiceManager::StatusOf(const Service& s) const {
  ServiceStatus st;
  st.dwServiceType = s.config.serviceType ? s.config.serviceType : svc::kWin32OwnProcess;
  st.dwCurrentState = s.state;
  switch (s.state) {
    case svc::kRunning:
    case svc::kStartPending:
      st.dwControlsAccepted = s.behaviour.acceptStop ? svc::kAcceptStop : 0;
      break;
    case svc::kPaused:
      st.dwControlsAccepted =
          (s.behaviour.acceptStop ? svc::kAcceptStop : 0) | kAcceptPauseContinue;
      break;
    default:
      st.dwControlsAccepted = 0;
  }
  // Checkpoints grow with time spent stop pending: every 100 ms and 250 ms after the stop gives 1
  // + 2 = 3.
  if (s.state == svc::kStartPending || s.state == svc::kStopPending) st.dwCheckPoint = 1;
  if (s.state == svc::kStopPending && s.behaviour.checkPointEveryMs != 0)
    st.dwCheckPoint += static_cast<std::uint32_t>((clock_.NowMs() - s.stopTakenMs) / s.behaviour.checkPointEveryMs);
  if (s.state == svc::kStopPending) st.dwWaitHint = s.behaviour.waitHint;
  if (s.state == svc::kStopped) st.dwWin32ExitCode = s.exitCode;
  return st;
}

void SimServiceManager::ReleaseIfDeleted(const std::shared_ptr<Service>& s) {
  // A service marked for deletion goes once it is stopped and no handle
  // to it is open any more.
  if (!s || !s->markedForDelete || s->openHandles != 0) return;
  Refresh(*s);
  if (s->state != svc::kStopped) return;
  auto it = services_.find(Folded(s->config.name));
  // Erased only if the map still holds this very object, so a same-named service installed since
  // is left alone.
  if (it != services_.end() && it->second == s) EraseService(it);
}

WinError SimServiceManager::OpenManager(std::uint32_t access, ScHandle* out) {
  if (WinError f = faults_.Enter(Op::OpenManager)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!out) return err::kInvalidParameter;
  *out = NewHandle(OpenHandle{true, access, nullptr});
  return err::kSuccess;
}

WinError SimServiceManager::OpenService(ScHandle manager, const char16_t* name,
                                        std::uint32_t access, ScHandle* out) {
  if (WinError f = faults_.Enter(Op::OpenService)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  OpenHandle* m = Find(manager);
  if (!m || !m->manager) return err::kInvalidHandle;
  if (!name) return kInvalidName;
  if (!out) return err::kInvalidParameter;
  // A service whose deletion is now due is erased here and answers does-not-exist.
  auto s = FindService(name);
  if (!s) return err::kServiceDoesNotExist;
  *out = NewHandle(OpenHandle{false, access, s});
  return err::kSuccess;
}

WinError SimServiceManager::QueryStatus(ScHandle service, ServiceStatus* status) {
  if (WinError f = faults_.Enter(Op::QueryStatus)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  OpenHandle* h = Find(service);
  if (!h || h->manager) return err::kInvalidHandle;
  if ((h->access & svc::kQueryStatus) == 0) return err::kAccessDenied;
  if (!status) return err::kInvalidParameter;
  Service& s = *h->service;
  // Refresh first, so elapsed delay counts before the status is built.
  Refresh(s);
  ++s.queries;
  *status = StatusOf(s);
  // Lowered after the status is built, so this query itself still reports stop pending.
  if (s.state == svc::kStopPending && s.pendingQueriesLeft > 0) --s.pendingQueriesLeft;
  return err::kSuccess;
}

WinError SimServiceManager::Control(ScHandle service, std::uint32_t control,
                                    ServiceStatus* status) {
  if (WinError f = faults_.Enter(Op::Control)) return f;
  // A unique_lock, because the lock is dropped before the clock advances.
  std::unique_lock<std::mutex> lock(mutex_);
  OpenHandle* h = Find(service);
  if (!h || h->manager) return err::kInvalidHandle;
  Service& s = *h->service;
  Refresh(s);
  WinError result = err::kSuccess;
  if (control == svc::kControlStop) {
    if ((h->access & svc::kStop) == 0) return err::kAccessDenied;
    // The manager's table (see the header): a stop to a start-pending
    // service that accepts stop is delivered as to a running one.
    if (s.state == svc::kStopped) {
      result = err::kServiceNotActive;
    } else if (s.state == svc::kStopPending) {
      result = err::kServiceCannotAcceptCtrl;
    } else if (!s.behaviour.acceptStop) {
      result = err::kInvalidServiceControl;
    } else if (s.behaviour.refuseStop != 0) {
      result = s.behaviour.refuseStop;
    } else if (s.behaviour.stopPendingQueries == 0 && s.behaviour.stopDelayMs == 0) {
      s.state = svc::kStopped;
    } else {
      s.state = svc::kStopPending;
      s.pendingQueriesLeft = s.behaviour.stopPendingQueries;
      s.stopDueMs = clock_.NowMs() + s.behaviour.stopDelayMs;
      s.stopTakenMs = clock_.NowMs();
    }
    // Every stop attempt that passed the access check is recorded with its result, failures
    // included.
    stopRequests_.push_back(StopRequest{s.config.name, clock_.NowMs(), result});
  } else if (control == svc::kControlInterrogate) {
    if ((h->access & kServiceInterrogate) == 0) return err::kAccessDenied;
    // Interrogate succeeds only in the running or paused state.
    if (s.state == svc::kStopped)
      result = err::kServiceNotActive;
    else if (s.state == svc::kStartPending || s.state == svc::kStopPending)
      result = err::kServiceCannotAcceptCtrl;
  } else {
    // Any other control, pause and continue included, never succeeds here.
    result = s.state == svc::kStopped ? err::kServiceNotActive : err::kInvalidServiceControl;
  }
  // Wine returns a status only with success (Windows fills it for some
  // failures too; no caller reads it then).
  if (status && result == err::kSuccess) *status = StatusOf(s);
  // Only a successful stop takes simulated time.
  const std::uint32_t takes =
      control == svc::kControlStop && result == err::kSuccess ? s.behaviour.stopControlTakesMs : 0;
  // The clock advances only after the manager's mutex is released.
  lock.unlock();
  // A slow handler: time passes before the control returns.
  if (takes != 0) clock_.Advance(takes);
  return result;
}

WinError SimServiceManager::CreateService(ScHandle manager, const ServiceCreateParams& p,
                                          ScHandle* out) {
  if (WinError f = faults_.Enter(Op::Create)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  OpenHandle* m = Find(manager);
  if (!m || !m->manager) return err::kInvalidHandle;
  if ((m->access & kManagerCreateService) == 0) return err::kAccessDenied;
  if (!p.serviceName || !*p.serviceName) return kInvalidName;
  if (!p.binaryPathName || !*p.binaryPathName || !out) return err::kInvalidParameter;
  // A service whose deletion is already due was erased by FindService, so its name can be used
  // again.
  if (auto existing = FindService(p.serviceName))
    return existing->markedForDelete ? err::kServiceMarkedForDelete : err::kServiceExists;
  auto s = std::make_shared<Service>();
  SimServiceConfig& c = s->config;
  c.name = p.serviceName;
  // The display name falls back to the service name.
  c.displayName = p.displayName ? p.displayName : p.serviceName;
  c.imagePath = p.binaryPathName;
  c.loadOrderGroup = FromNullable(p.loadOrderGroup);
  c.dependencies = SplitMultiString(p.dependencies);
  c.account = FromNullable(p.serviceStartName);
  c.password = FromNullable(p.password);
  c.serviceType = p.serviceType;
  c.startType = p.startType;
  c.errorControl = p.errorControl;
  c.desiredAccess = p.desiredAccess;
  s->state = svc::kStopped;
  // From here FindService finds it under its folded name, so names that differ only in case clash.
  services_[Folded(c.name)] = s;
  WriteStartType(c);
  // A copy is recorded; later edits do not change it.
  created_.push_back(c);
  *out = NewHandle(OpenHandle{false, p.desiredAccess, s});
  return err::kSuccess;
}

WinError SimServiceManager::ChangeConfig(ScHandle service, const ServiceCreateParams& p) {
  if (WinError f = faults_.Enter(Op::ChangeConfig)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  OpenHandle* h = Find(service);
  if (!h || h->manager) return err::kInvalidHandle;
  if ((h->access & svc::kChangeConfig) == 0) return err::kAccessDenied;
  Service& s = *h->service;
  if (s.markedForDelete) return err::kServiceMarkedForDelete;
  SimServiceConfig& c = s.config;
  // kNoChange fields and null strings keep their values; any non-null string replaces, even an
  // empty one.
  if (p.serviceType != svc::kNoChange) c.serviceType = p.serviceType;
  if (p.startType != svc::kNoChange) c.startType = p.startType;
  if (p.errorControl != svc::kNoChange) c.errorControl = p.errorControl;
  if (p.binaryPathName) c.imagePath = p.binaryPathName;
  if (p.loadOrderGroup) c.loadOrderGroup = p.loadOrderGroup;
  if (p.dependencies) c.dependencies = SplitMultiString(p.dependencies);
  if (p.serviceStartName) c.account = p.serviceStartName;
  if (p.password) c.password = p.password;
  if (p.displayName) c.displayName = p.displayName;
  // The registry's Start value is rewritten even when the start type is unchanged.
  WriteStartType(c);
  reconfigured_.push_back(c.name);
  return err::kSuccess;
}

WinError SimServiceManager::DeleteService(ScHandle service) {
  if (WinError f = faults_.Enter(Op::Delete)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  OpenHandle* h = Find(service);
  if (!h || h->manager) return err::kInvalidHandle;
  if ((h->access & svc::kDelete) == 0) return err::kAccessDenied;
  Service& s = *h->service;
  if (s.markedForDelete) return err::kServiceMarkedForDelete;
  // Only marked; the entry goes once the service is stopped and its last handle closed
  // (ReleaseIfDeleted, FindService).
  s.markedForDelete = true;
  deleted_.push_back(s.config.name);
  return err::kSuccess;
}

WinError SimServiceManager::CloseHandle(ScHandle handle) {
  if (WinError f = faults_.Enter(Op::Close)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return err::kInvalidHandle;
  // The shared_ptr is copied first, so the service outlives its handle entry while
  // ReleaseIfDeleted runs.
  std::shared_ptr<Service> s = it->second.service;
  handles_.erase(it);
  if (s) {
    --s->openHandles;
    ReleaseIfDeleted(s);
  }
  return err::kSuccess;
}

WinError SimServiceManager::Start(ScHandle service) {
  if (WinError f = faults_.Enter(Op::Start)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  OpenHandle* h = Find(service);
  if (!h || h->manager) return err::kInvalidHandle;
  if ((h->access & svc::kStart) == 0) return err::kAccessDenied;
  Service& s = *h->service;
  Refresh(s);
  // Wine starts a service marked for deletion too (Windows answers 1072).
  if (s.state != svc::kStopped) return err::kServiceAlreadyRunning;
  // The behaviour's state is where a start lands; a behaviour state of stopped means running.
  s.state = s.behaviour.state == svc::kStopped ? svc::kRunning : s.behaviour.state;
  s.exitCode = s.behaviour.exitAtStart;
  // A nonzero exitAtStart lets the start succeed, but the service is stopped at once with that
  // exit code.
  if (s.exitCode != 0) s.state = svc::kStopped;
  s.pendingQueriesLeft = 0;
  return err::kSuccess;
}

WinError SimServiceManager::StartDispatcher(const char16_t* serviceName, ServiceMainFn main) {
  if (WinError f = faults_.Enter(Op::StartDispatcher)) return f;
  std::u16string name = FromNullable(serviceName);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only after SetStartedByScm(true).
    if (!startedByScm_) return err::kFailedServiceControllerConnect;
    if (dispatcherRunning_) return err::kServiceAlreadyRunning;
    if (!main) return err::kInvalidParameter;
    // Per-run state is reset here; status handles from an earlier run stop working.
    dispatcherRunning_ = true;
    mainReturned_ = false;
    stoppedReported_ = false;
    processEnded_ = false;
    hung_ = false;
    reportedState_ = svc::kStartPending;
    reportedAccepted_ = 0;
    dispatcherName_ = name;
    handler_ = nullptr;
    statusHandles_.clear();
    dispatcherThread_ = std::this_thread::get_id();
  }
  // The main of an earlier run has had all the time it needed.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, main, name] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      serviceThread_ = std::this_thread::get_id();
    }
    // argv needs mutable char16_t*, so a local copy of the name backs it.
    std::u16string arg0 = name;
    char16_t* argv[2] = {arg0.data(), nullptr};
    main(1, argv);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mainReturned_ = true;
    }
    // Wakes the dispatcher loop, which treats a returned main as a possible hang.
    changed_.notify_all();
  });
  // The calling thread runs the handler for every control until the
  // service has reported the stopped state or the process was ended; what
  // is still queued then is dropped. Like the real dispatcher it does not
  // wait for the main: that thread may still be running when this returns.
  // A main that returned without either leaves Windows' dispatcher waiting
  // for ever; here the wait ends after the hang limit (real time), so that
  // a test sees the hang instead of sitting in it.
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      // Controls wait in the queue until a handler is registered.
      return stoppedReported_ || processEnded_ || mainReturned_ || (handler_ && !controls_.empty());
    });
    if (stoppedReported_ || processEnded_) break;
    if (mainReturned_) {
      if (!changed_.wait_for(lock, hangLimit_, [this] { return stoppedReported_ || processEnded_; }))
        hung_ = true;
      break;
    }
    std::uint32_t control = controls_.front();
    controls_.pop_front();
    ControlHandlerFn handler = handler_;
    // The handler runs with the mutex released; it may call SetStatus, which takes the same
    // non-recursive mutex.
    lock.unlock();
    handler(control);
    lock.lock();
    handlerCalls_.push_back(HandlerCall{control, std::this_thread::get_id()});
    // Reaching a sender's ticket wakes its SendControl.
    ++controlsDone_;
    changed_.notify_all();
  }
  // Queued controls count as both dropped and done, so their senders wake and answer not-active.
  controlsDropped_ += controls_.size();
  controlsDone_ += controls_.size();
  controls_.clear();
  dispatcherRunning_ = false;
  // Read under the lock; if the main has not returned, its thread is left running and joined
  // later.
  const bool mainDone = mainReturned_;
  lock.unlock();
  if (mainDone) worker_.join();
  changed_.notify_all();
  return err::kSuccess;
}

WinError SimServiceManager::RegisterControlHandler(const char16_t* serviceName,
                                                   ControlHandlerFn handler, StatusHandle* out) {
  if (WinError f = faults_.Enter(Op::RegisterControlHandler)) return f;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!dispatcherRunning_) return err::kFailedServiceControllerConnect;
  // The name is compared case-folded with the one given to StartDispatcher.
  if (!serviceName || Folded(serviceName) != Folded(dispatcherName_)) return kServiceNotInExe;
  if (!handler || !out) return err::kInvalidParameter;
  // A later registration replaces the handler; each call gets a new status handle, and every one
  // stays valid for the run.
  handler_ = handler;
  StatusHandle h = nextStatusHandle_;
  nextStatusHandle_ += 8;
  statusHandles_.push_back(h);
  *out = h;
  // Wakes the dispatcher loop, which may now deliver controls that were queued.
  changed_.notify_all();
  return err::kSuccess;
}

WinError SimServiceManager::SetStatus(StatusHandle handle, const ServiceStatus& status) {
  if (WinError f = faults_.Enter(Op::SetStatus)) return f;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only handles from RegisterControlHandler in the current dispatcher run are accepted.
    if (std::find(statusHandles_.begin(), statusHandles_.end(), handle) == statusHandles_.end())
      return err::kInvalidHandle;
    statuses_.push_back(StatusReport{status, std::this_thread::get_id(), clock_.NowMs()});
    reportedState_ = status.dwCurrentState;
    reportedAccepted_ = status.dwControlsAccepted;
    // Reporting stopped ends the dispatcher loop.
    if (status.dwCurrentState == svc::kStopped) stoppedReported_ = true;
  }
  changed_.notify_all();
  return err::kSuccess;
}

// --- test side -----------------------------------------------------------

void SimServiceManager::InstallService(std::u16string_view name,
                                       const ServiceBehaviour& behaviour) {
  // Installs or replaces directly: no registry write, no Created record; the first state comes
  // from the behaviour. Handles to a replaced service keep the old object.
  std::lock_guard<std::mutex> lock(mutex_);
  auto s = std::make_shared<Service>();
  s->config.name = std::u16string(name);
  s->config.displayName = std::u16string(name);
  s->config.serviceType = svc::kWin32OwnProcess;
  s->config.startType = svc::kDemandStart;
  s->config.errorControl = svc::kErrorNormal;
  s->behaviour = behaviour;
  s->state = behaviour.state;
  services_[Folded(name)] = s;
}

void SimServiceManager::RemoveService(std::u16string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erased at once whatever its state or handles, and its registry key is left in place.
  services_.erase(Folded(name));
}

bool SimServiceManager::IsInstalled(std::u16string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Goes through FindService, so a service whose deletion is due is erased and reads as not
  // installed.
  return FindService(name) != nullptr;
}

std::uint32_t SimServiceManager::State(std::u16string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto s = FindService(name);
  // 0 stands for a missing service.
  if (!s) return 0;
  Refresh(*s);
  return s->state;
}

void SimServiceManager::SetState(std::u16string_view name, std::uint32_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto s = FindService(name);
  if (!s) return;
  // Forcing a state clears the query budget, and forcing stopped may complete a pending deletion.
  s->state = state;
  s->pendingQueriesLeft = 0;
  ReleaseIfDeleted(s);
}

void SimServiceManager::SetBehaviour(std::u16string_view name,
                                     const ServiceBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto s = FindService(name)) s->behaviour = behaviour;
}

unsigned SimServiceManager::QueryCount(std::u16string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto s = FindService(name);
  return s ? s->queries : 0;
}

std::vector<SimServiceManager::StopRequest> SimServiceManager::StopRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopRequests_;
}

std::optional<SimServiceConfig> SimServiceManager::Config(std::u16string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto s = FindService(name);
  if (!s) return std::nullopt;
  return s->config;
}

void SimServiceManager::EditConfig(std::u16string_view name,
                                   const std::function<void(SimServiceConfig&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto s = FindService(name)) {
    edit(s->config);
    // Keeps the registry's Start value in step with the edit.
    WriteStartType(s->config);
  }
}

void SimServiceManager::WriteStartType(const SimServiceConfig& c) const {
  // Windows keeps a service's configuration in its key: the start type is
  // its "Start" value.
  if (registry_) registry_->PutDword(reg::kLocalMachine, std::u16string(kServicesKey) + c.name, u"Start", c.startType);
}

std::vector<std::u16string> SimServiceManager::Reconfigured() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reconfigured_;
}

std::vector<SimServiceConfig> SimServiceManager::Created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

std::vector<std::u16string> SimServiceManager::Deleted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deleted_;
}

std::size_t SimServiceManager::OpenManagerCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const auto& h) { return h.second.manager; }));
}

std::size_t SimServiceManager::OpenServiceCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      handles_.begin(), handles_.end(), [](const auto& h) { return !h.second.manager; }));
}

void SimServiceManager::SetStartedByScm(bool started) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Gate that StartDispatcher checks.
  startedByScm_ = started;
}

WinError SimServiceManager::SendControl(std::uint32_t control) {
  // The manager sends one control at a time and answers after the handler.
  std::lock_guard<std::mutex> one(sendLock_);
  std::unique_lock<std::mutex> lock(mutex_);
  // Decided on the state the service last reported through SetStatus, not on the service table.
  const std::uint32_t state = reportedState_;
  if (state == svc::kStopped) return err::kServiceNotActive;
  if (state == svc::kStopPending) return err::kServiceCannotAcceptCtrl;
  if (control == svc::kControlStop) {
    if ((reportedAccepted_ & svc::kAcceptStop) == 0) return err::kInvalidServiceControl;
  } else if (state == svc::kStartPending) {
    return err::kServiceCannotAcceptCtrl;
  }
  controls_.push_back(control);
  // Controls are handled first in, first out, so done reaching this ticket means this control was
  // handled or dropped.
  const std::uint64_t ticket = ++controlsSent_;
  const std::uint64_t droppedBefore = controlsDropped_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return controlsDone_ >= ticket; });
  // With sends serialized, a change in the dropped count can only be this control.
  return controlsDropped_ != droppedBefore ? err::kServiceNotActive : err::kSuccess;
}

void SimServiceManager::ProcessEnded() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ends the dispatcher loop; queued controls are then dropped.
    processEnded_ = true;
  }
  changed_.notify_all();
}

bool SimServiceManager::DispatcherHung() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set when the main returned without a stopped report within the hang limit.
  return hung_;
}

void SimServiceManager::SetHangLimit(std::chrono::milliseconds limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  hangLimit_ = limit;
}

std::vector<SimServiceManager::StatusReport> SimServiceManager::Statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

std::vector<SimServiceManager::HandlerCall> SimServiceManager::HandlerCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handlerCalls_;
}

bool SimServiceManager::WaitForReportedState(std::uint32_t state,
                                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // True as soon as any report so far, even one made before this call, had the state; waits in
  // real time.
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(statuses_.begin(), statuses_.end(),
                       [&](const StatusReport& r) { return r.status.dwCurrentState == state; });
  });
}

bool SimServiceManager::WaitForHandlerCalls(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts every handler call since construction, not only new ones.
  return changed_.wait_for(lock, timeout, [&] { return handlerCalls_.size() >= count; });
}

std::thread::id SimServiceManager::DispatcherThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dispatcherThread_;
}

std::thread::id SimServiceManager::ServiceThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set by the worker thread itself, before the main runs.
  return serviceThread_;
}

bool SimServiceManager::DispatcherRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dispatcherRunning_;
}

}  // namespace talv::sim
