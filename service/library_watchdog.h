// The one watchdog over calls into outside libraries (the storage library,
// the cluster library): the record of the call in progress, and a thread of
// its own that looks at it once a second. The service and "-Check" each run
// one, with their own named bound (shutdown/shutdown_progress.h: bounds::).
//
// The service's third thread: a window timer cannot serve, it fires on the
// very thread that is stuck in the call. The thread's reach is kept small:
// the call record, the service's status record, and the reporter.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/eventlog.h"
#include "platform/system.h"
#include "shutdown/shutdown_progress.h"

namespace talv {

// The call into an outside library in progress, if any. Not locked of its
// own: its owner keeps it under the lock it reports status under.
struct LibraryCallRecord {
  bool active = false;
  OutsideLibrary library = OutsideLibrary::kStorage;
  std::uint64_t startMs = 0;   // on the tick count
  std::uint32_t stepMs = 0;    // the bound of the step the call is
  bool overdueTold = false;    // 111 (or the check's end) has been written

  // A call begins at `nowMs`.
  void Begin(OutsideLibrary which, std::uint32_t ms, std::uint64_t nowMs);
  // The call has returned at `nowMs` (or another begins): true when it had
  // been told overdue, with how long it took in `*tookMs`.
  bool End(std::uint64_t nowMs, std::uint64_t* tookMs);
  // Whether the call has now been running for `boundMs` or more and was not
  // told yet (it counts as told from here on); how long in `*forMs`.
  bool BecameOverdue(std::uint64_t nowMs, std::uint32_t boundMs, std::uint64_t* forMs);
  // How long the call has been running at `nowMs` (0 when none).
  std::uint64_t Elapsed(std::uint64_t nowMs) const;
};

// The library's name as the texts give it.
const char16_t* LibraryText(OutsideLibrary library);

// The watchdog's thread: calls `look(context)` once a period until Stop.
class WatchdogThread {
 public:
  static constexpr std::uint32_t kPeriodMs = 1000;

  explicit WatchdogThread(System& system) : system_(system) {}
  ~WatchdogThread() { Stop(); }
  WatchdogThread(const WatchdogThread&) = delete;
  WatchdogThread& operator=(const WatchdogThread&) = delete;

  // Starts the thread; false (and nothing running) when the event or the
  // thread cannot be made: the run goes on unwatched.
  bool Start(void (*look)(void* context), void* context);
  // Ends the thread and waits for its end; nothing when none runs.
  void Stop();

 private:
  static void Run(void* self);

  System& system_;
  void (*look_)(void*) = nullptr;
  void* context_ = nullptr;
  Handle stop_ = 0;
  Handle thread_ = 0;
};

}  // namespace talv

namespace talv {

// The watchdog of "talvmon.exe -Check": a storage-library (or cluster
// library) call that has not answered within bounds::kCheckLibraryCallMs
// ends the check with one UNKNOWN line and exit code 3, the process ended
// with TerminateProcess on itself, whatever the stuck call does.
class CheckCallWatch final : public ShutdownProgress {
 public:
  static constexpr std::uint32_t kUnknownExitCode = 3;

  CheckCallWatch(System& system, Console& console);
  ~CheckCallWatch() override { Disarm(); }

  // Starts and stops the watchdog around the check.
  void Arm();
  void Disarm();

  void NextStep(std::uint32_t) override {}
  void LibraryCallBegins(OutsideLibrary library, std::uint32_t ms) override;
  void LibraryCallEnded() override;

  // The line the check ends with.
  static const char16_t* UnknownLine(OutsideLibrary library);

 private:
  static void Look(void* self);

  System& system_;
  Console& console_;
  std::mutex lock_;
  LibraryCallRecord call_;
  bool ended_ = false;
  WatchdogThread thread_;
};

}  // namespace talv
