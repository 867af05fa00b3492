/*
 * Simulates the process-wide system calls: sleeps and UTC time on the virtual clock, a last error
 * kept per thread, the error mode, the command line and module names, exit routines and process
 * end, threads and events as waitable handles, short paths, ANSI-to-wide conversion and string
 * resources. State shared between calls sits under mutex_. Each waitable has its own lock and
 * condition variable, so waking a waiter never takes mutex_. Several calls first ask faults_, and
 * an injected error is stored as the last error and returned as a failure before any other check.
 * The test-side methods set up and read back the same fields.
 */
#include "platform/sim/sim_system.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <utility>

#include "platform/sim/text.h"
#include "resources/messages.h"

namespace talv::sim {

namespace {
// Each thread's own serial: std::thread ids are reused after a thread ends,
// and a new thread starts with no last error.
std::uint64_t ThisThread() {
  static std::atomic<std::uint64_t> next{0};
  // A thread takes its serial on its first call, starting at 1. A new thread therefore misses in
  // lastError_ and reads 0, even when its std::thread id has been used before.
  thread_local const std::uint64_t serial = ++next;
  return serial;
}

const char16_t kDefaultModule[] = u"C:\\Program Files\\TALV\\talvmon.exe";
const char16_t kDefaultShortModule[] = u"C:\\PROGRA~1\\TALV\\talvmon.exe";
}  // namespace

// An event or a thread. Its own lock, so that a clock action that wakes a
// waiter never needs the system's (it may run on any thread, late).
struct SimSystem::Waitable {
  // Guards signalled and thread. Waiters test signalled under it before sleeping on changed.
  std::mutex mutex;
  std::condition_variable changed;
  bool signalled = false;  // an event set, or a thread ended
  std::thread thread;      // threads only
  bool isThread = false;
};

SimSystem::SimSystem(SimClock& clock) : clock_(clock) {
  // The default command line is the executable's path in double quotes. moduleNames_ key 0 stands
  // for the executable.
  commandLine_ = u"\"" + std::u16string(kDefaultModule) + u"\"";
  moduleNames_[0] = kDefaultModule;
  shortPaths_[Folded(kDefaultModule)] = kDefaultShortModule;
  ResetStrings();
}

SimSystem::~SimSystem() {
  // A thread whose handle is still open is waited for: none may outlive
  // the system it was made by.
  for (auto& [h, w] : handles_) {
    // The thread is moved out and the lock dropped before the join. The thread's last step locks
    // w->mutex to set signalled, so joining while holding the lock would deadlock.
    std::unique_lock<std::mutex> lock(w->mutex);
    if (!w->thread.joinable()) continue;
    std::thread t = std::move(w->thread);
    lock.unlock();
    t.join();
  }
}

void SimSystem::Sleep(std::uint32_t ms) {
  {
    // mutex_ is released before Advance, so clock actions that fall due can call back into the
    // system without blocking on it.
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(ms);
  }
  // Time passes on the virtual clock only; whatever falls due meanwhile runs.
  clock_.Advance(ms);
}

std::uint64_t SimSystem::TickCountMs() { return clock_.NowMs(); }

std::uint64_t SimSystem::SystemTimeUtc() {
  std::uint64_t start;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    start = systemTimeAtStart_;
  }
  // FILETIME counts 100 ns units, so each virtual millisecond adds 10000. For example, 1500 ms
  // after start adds 15,000,000.
  return start + clock_.NowMs() * 10000;
}

void SimSystem::SetSystemTimeAtStart(std::uint64_t fileTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  systemTimeAtStart_ = fileTime;
}

WinError SimSystem::GetLastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A thread that never set an error reads 0.
  auto it = lastError_.find(ThisThread());
  return it == lastError_.end() ? 0 : it->second;
}

void SimSystem::SetLastError(WinError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastError_[ThisThread()] = error;
}

std::uint32_t SimSystem::SetErrorMode(std::uint32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns the previous mode, as SetErrorMode does.
  return std::exchange(errorMode_, mode);
}

std::uint32_t SimSystem::GetErrorMode() {
  std::lock_guard<std::mutex> lock(mutex_);
  return errorMode_;
}

const char16_t* SimSystem::CommandLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer stays valid only until SetCommandLine replaces commandLine_.
  return commandLine_.c_str();
}

std::uint32_t SimSystem::ModuleFileName(ModuleHandle module, char16_t* buffer,
                                        std::uint32_t capacity) {
  std::u16string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // kExecutable and 0 name the same entry, as in SetModuleFileName.
    auto it = moduleNames_.find(module == kExecutable ? 0 : module);
    if (it != moduleNames_.end()) name = it->second;
  }
  if (WinError f = faults_.Enter(Op::ModuleFileName)) {
    SetLastError(f);
    return 0;
  }
  if (name.empty()) {
    SetLastError(err::kModNotFound);
    return 0;
  }
  // A missing or zero-sized buffer fails with kInsufficientBuffer.
  if (capacity == 0 || buffer == nullptr) {
    SetLastError(err::kInsufficientBuffer);
    return 0;
  }
  auto n = static_cast<std::uint32_t>(name.size());
  // For a 10-character name and capacity 11, it writes 10 characters plus NUL and returns 10. With
  // capacity 10 it writes 9 plus NUL, returns 10 (the capacity) and sets kInsufficientBuffer.
  if (n < capacity) {
    std::copy(name.begin(), name.end(), buffer);
    buffer[n] = 0;
    return n;
  }
  std::copy(name.begin(), name.begin() + (capacity - 1), buffer);
  buffer[capacity - 1] = 0;
  SetLastError(err::kInsufficientBuffer);
  return capacity;
}

int SimSystem::AtExit(void (*routine)()) {
  // A fault returns -1 without setting the last error.
  if (faults_.Enter(Op::AtExit) != 0) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  exitRoutines_.push_back(routine);
  return 0;
}

void SimSystem::ExitProcess(std::uint32_t code) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first code is kept. The hook still runs on every call.
    if (!exitCode_) exitCode_ = code;
    hook = processEndHook_;
  }
  // The hook is copied under the lock and run outside it, so it may call back into the system.
  if (hook) hook();
}

void SimSystem::TerminateProcess(std::uint32_t code) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts as terminated only when no exit code was recorded before.
    if (!exitCode_) terminated_ = true;
  }
  ExitProcess(code);
}

Handle SimSystem::CreateThread(void (*routine)(void* context), void* context) {
  if (WinError f = faults_.Enter(Op::CreateThread)) {
    SetLastError(f);
    return 0;
  }
  auto w = std::make_shared<Waitable>();
  w->isThread = true;
  Handle h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles advance by 4. The handle is registered before the thread exists.
    h = nextHandle_;
    nextHandle_ += 4;
    handles_[h] = w;
  }
  // Holding w->mutex while assigning w->thread keeps the destructor, WaitFor and CloseHandle,
  // which lock it before touching thread, from seeing a half-set std::thread.
  std::lock_guard<std::mutex> lock(w->mutex);
  // The lambda owns w, so the waitable outlives a closed handle until the routine ends.
  w->thread = std::thread([w, routine, context] {
    routine(context);
    {
      std::lock_guard<std::mutex> done(w->mutex);
      w->signalled = true;
    }
    w->changed.notify_all();
  });
  return h;
}

Handle SimSystem::CreateEvent() {
  if (WinError f = faults_.Enter(Op::CreateEvent)) {
    SetLastError(f);
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Handle h = nextHandle_;
  nextHandle_ += 4;
  handles_[h] = std::make_shared<Waitable>();
  return h;
}

std::shared_ptr<SimSystem::Waitable> SimSystem::FindWaitable(Handle h) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = handles_.find(h);
  return it == handles_.end() ? nullptr : it->second;
}

void SimSystem::SetEvent(Handle event) {
  auto w = FindWaitable(event);
  // An unknown handle is ignored.
  if (!w) return;
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    w->signalled = true;
  }
  w->changed.notify_all();
}

std::uint32_t SimSystem::WaitFor(Handle handle, std::uint32_t ms) {
  auto w = FindWaitable(handle);
  if (!w) {
    SetLastError(err::kInvalidHandle);
    return 0xFFFFFFFF;  // WAIT_FAILED
  }
  std::unique_lock<std::mutex> lock(w->mutex);
  // A thread is waited for until it ends, whatever ms says. An infinite wait blocks in real time
  // until signalled.
  if (w->isThread || ms == kInfinite) {
    w->changed.wait(lock, [&] { return w->signalled; });
    lock.unlock();
    // The join happens under w->mutex, and the joinable check covers a thread already taken by
    // CloseHandle or the destructor.
    if (w->isThread) {
      std::lock_guard<std::mutex> join(w->mutex);
      if (w->thread.joinable()) w->thread.join();
    }
    return kWaitSignalled;
  }
  // Time passes on the virtual clock: an action at the end of the wait
  // wakes the waiter, who then finds the clock there.
  const std::uint64_t end = clock_.NowMs() + ms;
  std::weak_ptr<Waitable> weak = w;
  // A weak_ptr lets the queued action outlive a closed handle without keeping the waitable alive.
  clock_.At(end, [weak] {
    if (auto v = weak.lock()) {
      { std::lock_guard<std::mutex> touch(v->mutex); }
      v->changed.notify_all();
    }
  });
  w->changed.wait(lock, [&] { return w->signalled || clock_.NowMs() >= end; });
  // If the event was set and the time also ran out, signalled wins.
  return w->signalled ? kWaitSignalled : kWaitTimeout;
}

void SimSystem::CloseHandle(Handle handle) {
  std::shared_ptr<Waitable> w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) return;
    w = it->second;
    // Erased from the map first, so later lookups fail with an invalid handle while current
    // holders keep their shared_ptr.
    handles_.erase(it);
  }
  // A thread whose handle is closed runs on to its end on its own.
  std::lock_guard<std::mutex> lock(w->mutex);
  if (w->thread.joinable()) w->thread.detach();
}

std::uint32_t SimSystem::ShortPathName(const char16_t* longPath, char16_t* buffer,
                                       std::uint32_t capacity) {
  if (WinError f = faults_.Enter(Op::ShortPathName)) {
    SetLastError(f);
    return 0;
  }
  if (longPath == nullptr) {
    SetLastError(err::kInvalidParameter);
    return 0;
  }
  std::u16string shortPath;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = shortPaths_.find(Folded(longPath));
    if (it != shortPaths_.end()) shortPath = it->second;
  }
  if (shortPath.empty()) {
    SetLastError(err::kFileNotFound);
    return 0;
  }
  auto n = static_cast<std::uint32_t>(shortPath.size());
  // A short buffer gets the needed size including NUL, with no last error set. For a 27-character
  // short path, capacity 27 returns 28 and writes nothing, while capacity 28 writes it and returns
  // 27.
  if (buffer == nullptr || capacity <= n) return n + 1;
  std::copy(shortPath.begin(), shortPath.end(), buffer);
  buffer[n] = 0;
  return n;
}

int SimSystem::AnsiToWide(const char* text, int length, char16_t* buffer, int capacity) {
  if (WinError f = faults_.Enter(Op::AnsiToWide)) {
    SetLastError(f);
    return 0;
  }
  if (text == nullptr || length == 0 || length < -1 || capacity < 0 ||
      (capacity > 0 && buffer == nullptr)) {
    SetLastError(err::kInvalidParameter);
    return 0;
  }
  // Length -1 counts the terminator, so "abc" gives n = 4 and the NUL is copied too.
  int n = length == -1 ? static_cast<int>(std::strlen(text)) + 1 : length;
  // Capacity 0 only asks for the size needed.
  if (capacity == 0) return n;
  if (capacity < n) {
    SetLastError(err::kInsufficientBuffer);
    return 0;
  }
  // The simulated ANSI code page is Latin-1: every byte widens to the code
  // unit of the same value.
  for (int i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(text[i]);
  return n;
}

int SimSystem::LoadString(ModuleHandle module, std::uint32_t id, char16_t* buffer, int capacity) {
  if (WinError f = faults_.Enter(Op::LoadString)) {
    SetLastError(f);
    return 0;
  }
  if (!IsExecutable(module)) {
    SetLastError(err::kResourceDataNotFound);
    return 0;
  }
  // A missing buffer returns 0 without setting an error.
  if (buffer == nullptr || capacity <= 0) return 0;
  std::u16string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = strings_.find(id);
    if (it != strings_.end()) text = it->second;
  }
  // An empty entry is no entry: the string table cannot hold empty texts.
  if (text.empty()) {
    SetLastError(err::kResourceNameNotFound);
    return 0;
  }
  // Text is cut to fit. For 12 characters and capacity 5, it copies 4, adds NUL and returns 4.
  int n = std::min(static_cast<int>(text.size()), capacity - 1);
  std::copy(text.begin(), text.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

// --- test side ---------------------------------------------------------

std::vector<std::uint32_t> SimSystem::Sleeps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sleeps_;
}

std::uint64_t SimSystem::TotalSleptMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t sum = 0;
  for (auto s : sleeps_) sum += s;
  return sum;
}

void SimSystem::SetCommandLine(std::u16string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  commandLine_ = std::move(line);
}

std::u16string SimSystem::ExecutablePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = moduleNames_.find(0);
  return it == moduleNames_.end() ? std::u16string() : it->second;
}

void SimSystem::SetModuleFileName(std::u16string path, ModuleHandle module) {
  std::lock_guard<std::mutex> lock(mutex_);
  moduleNames_[module == kExecutable ? 0 : module] = std::move(path);
}

void SimSystem::DefineShortPath(std::u16string longPath, std::u16string shortPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  shortPaths_[Folded(longPath)] = std::move(shortPath);
}

void SimSystem::RemoveShortPath(const std::u16string& longPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  shortPaths_.erase(Folded(longPath));
}

void SimSystem::SetString(std::uint32_t id, std::u16string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  strings_[id] = std::move(text);
}

void SimSystem::RemoveString(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  strings_.erase(id);
}

void SimSystem::ResetStrings() {
  std::lock_guard<std::mutex> lock(mutex_);
  strings_.clear();
  // Test-set strings are dropped and the built-in table is restored.
  for (const auto& e : resources::kStringTable) strings_[e.id] = e.text;
}

std::size_t SimSystem::ExitRoutineCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exitRoutines_.size();
}

void SimSystem::RunExitRoutines() {
  for (;;) {
    void (*routine)() = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (exitRoutines_.empty()) return;
      // Routines run last-registered first. Each one is popped under the lock and run outside it,
      // so a routine that registers another has it run next. Null entries are skipped.
      routine = exitRoutines_.back();
      exitRoutines_.pop_back();
    }
    if (routine) routine();
  }
}

std::optional<std::uint32_t> SimSystem::ExitCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exitCode_;
}

bool SimSystem::Terminated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return terminated_;
}

std::size_t SimSystem::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts threads and events alike, open until CloseHandle.
  return handles_.size();
}

void SimSystem::SetProcessEndHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  processEndHook_ = std::move(hook);
}

}  // namespace talv::sim
