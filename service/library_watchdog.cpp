/*
 * Times calls into the outside libraries so that a check whose storage or cluster call never
 * returns still ends. LibraryCallRecord holds the one call in progress: when it began, and whether
 * its lateness was already reported. WatchdogThread runs a look function once every kPeriodMs on
 * its own thread until it is stopped. CheckCallWatch ties them together under lock_: Arm must come
 * before the check's library calls, and Disarm after them. When a call passes
 * bounds::kCheckLibraryCallMs, Look prints an UNKNOWN line and ends the process with
 * kUnknownExitCode.
 */
#include "service/library_watchdog.h"

namespace talv {

void LibraryCallRecord::Begin(OutsideLibrary which, std::uint32_t ms, std::uint64_t nowMs) {
  active = true;
  library = which;
  startMs = nowMs;
  stepMs = ms;
  overdueTold = false;
}

bool LibraryCallRecord::End(std::uint64_t nowMs, std::uint64_t* tookMs) {
  // Read before the flags are cleared, so the caller learns whether this call was already reported
  // late and can say that it answered.
  const bool told = active && overdueTold;
  *tookMs = Elapsed(nowMs);
  active = false;
  overdueTold = false;
  return told;
}

bool LibraryCallRecord::BecameOverdue(std::uint64_t nowMs, std::uint32_t boundMs,
                                      std::uint64_t* forMs) {
  *forMs = Elapsed(nowMs);
  // Reports a call only once: overdueTold stays set until End or the next Begin.
  if (!active || overdueTold || *forMs < boundMs) return false;
  overdueTold = true;
  return true;
}

std::uint64_t LibraryCallRecord::Elapsed(std::uint64_t nowMs) const {
  // Gives zero when no call is in progress or the clock has not moved past the start, e.g. startMs
  // 5000 and nowMs 4000 give 0, not a wrapped value.
  return active && nowMs > startMs ? nowMs - startMs : 0;
}

const char16_t* LibraryText(OutsideLibrary library) {
  return library == OutsideLibrary::kCluster ? u"cluster software (clusapi.dll)"
                                             : u"TALV storage software (zvapi.dll)";
}

bool WatchdogThread::Start(void (*look)(void* context), void* context) {
  // A second Start while the thread runs keeps the first look and context.
  if (thread_ != 0) return true;
  look_ = look;
  context_ = context;
  stop_ = system_.CreateEvent();
  if (stop_ == 0) return false;
  thread_ = system_.CreateThread(&WatchdogThread::Run, this);
  if (thread_ == 0) {
    system_.CloseHandle(stop_);
    stop_ = 0;
    return false;
  }
  return true;
}

void WatchdogThread::Stop() {
  if (thread_ == 0) return;
  // The thread sees the event only between looks, so Stop blocks until any look in progress has
  // returned.
  system_.SetEvent(stop_);
  (void)system_.WaitFor(thread_, System::kInfinite);
  system_.CloseHandle(thread_);
  system_.CloseHandle(stop_);
  thread_ = 0;
  stop_ = 0;
}

void WatchdogThread::Run(void* self) {
  auto* w = static_cast<WatchdogThread*>(self);
  while (w->system_.WaitFor(w->stop_, kPeriodMs) == System::kWaitTimeout) w->look_(w->context_);
}

}  // namespace talv

namespace talv {

CheckCallWatch::CheckCallWatch(System& system, Console& console)
    : system_(system), console_(console), thread_(system) {}

void CheckCallWatch::Arm() { (void)thread_.Start(&CheckCallWatch::Look, this); }

void CheckCallWatch::Disarm() { thread_.Stop(); }

void CheckCallWatch::LibraryCallBegins(OutsideLibrary library, std::uint32_t ms) {
  std::lock_guard<std::mutex> lock(lock_);
  call_.Begin(library, ms, system_.TickCountMs());
}

void CheckCallWatch::LibraryCallEnded() {
  std::lock_guard<std::mutex> lock(lock_);
  std::uint64_t took = 0;
  (void)call_.End(system_.TickCountMs(), &took);
}

const char16_t* CheckCallWatch::UnknownLine(OutsideLibrary library) {
  return library == OutsideLibrary::kCluster
             ? u"TALVMON UNKNOWN - the cluster software did not answer within 30 s\r\n"
             : u"TALVMON UNKNOWN - TALV storage software did not answer within 30 s\r\n";
}

void CheckCallWatch::Look(void* self) {
  auto* w = static_cast<CheckCallWatch*>(self);
  OutsideLibrary library;
  {
    std::lock_guard<std::mutex> lock(w->lock_);
    std::uint64_t forMs = 0;
    // ended_ keeps a later look from printing a second line before the process is gone.
    if (w->ended_ ||
        !w->call_.BecameOverdue(w->system_.TickCountMs(), bounds::kCheckLibraryCallMs, &forMs))
      return;
    w->ended_ = true;
    library = w->call_.library;
  }
  w->console_.Write(UnknownLine(library));
  w->system_.TerminateProcess(kUnknownExitCode);
}

}  // namespace talv
