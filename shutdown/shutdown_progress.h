// What a shutdown of Exchange, and a cycle's calls into outside libraries,
// tell the one who runs them before each step that can take a while: how
// long that step may take. The service runtime turns it into stop-pending
// reports while a stop of the service itself waits, and watches every call
// into the storage library and the cluster library with its watchdog.
#pragma once

#include <cstdint>

namespace talv {

// The outside libraries whose calls are watched.
enum class OutsideLibrary : std::uint8_t { kStorage, kCluster };

// The named bounds of the steps the monitor announces.
namespace bounds {
// A call into the storage library: its answers take milliseconds, seconds
// on a busy array; one that has not answered in five minutes is stuck. The
// service's watchdog bound for every call into an outside library.
inline constexpr std::uint32_t kLibraryCallMs = 5 * 60 * 1000;
// "talvmon.exe -Check": a monitoring agent's call waits for it; a storage
// call that has not answered within 30 s ends the check (UNKNOWN).
inline constexpr std::uint32_t kCheckLibraryCallMs = 30 * 1000;
// Finding out whether this is a cluster node (OpenCluster, CloseCluster),
// opening the cluster and the System Attendant's resource, and closing them.
inline constexpr std::uint32_t kClusterOpenMs = kLibraryCallMs;
// The offline call: it returns at once with ERROR_IO_PENDING as a rule, but
// may wait for the resource (and Exchange's stores) to go offline.
inline constexpr std::uint32_t kClusterOfflineMs = 10 * 60 * 1000;
}  // namespace bounds

class ShutdownProgress {
 public:
  virtual ~ShutdownProgress() = default;
  // The next step of the shutdown may take up to `ms` milliseconds.
  virtual void NextStep(std::uint32_t ms) = 0;
  // A call into `library` begins: a step of its own, bounded by `ms`, that
  // lasts until LibraryCallEnded (or the next call's begin).
  virtual void LibraryCallBegins(OutsideLibrary library, std::uint32_t ms) {
    (void)library;
    NextStep(ms);
  }
  // The call has returned.
  virtual void LibraryCallEnded() {}
};

// A call into an outside library for the length of a scope, told to
// `progress` (null: nobody).
class OutsideCall {
 public:
  OutsideCall(ShutdownProgress* progress, OutsideLibrary library, std::uint32_t ms)
      : progress_(progress) {
    if (progress_) progress_->LibraryCallBegins(library, ms);
  }
  ~OutsideCall() {
    if (progress_) progress_->LibraryCallEnded();
  }
  OutsideCall(const OutsideCall&) = delete;
  OutsideCall& operator=(const OutsideCall&) = delete;

 private:
  ShutdownProgress* progress_;
};

}  // namespace talv
