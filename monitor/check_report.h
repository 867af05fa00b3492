// What "talvmon.exe -Check" says beyond its own look at the drives: the
// TALVMON service's liveness and early warnings, read from the Status key it
// publishes, and the first line's performance data for monitoring systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "monitor/guard_status.h"
#include "monitor/watch_report.h"

namespace talv {

// The longest first line (bytes, UTF-8) a monitoring agent takes.
inline constexpr std::size_t kCheckFirstLineBytes = 1024;

// The TALVMON service as -Check found it.
struct ServiceView {
  enum class State : std::uint8_t {
    kNotInstalled,  // nothing is said about the service
    kNotRunning,
    kNoStatus,      // runs, but its Status key is missing or unusable
    kRunning,       // runs, `status` read
  };
  State state = State::kNotInstalled;
  GuardStatus status;
  std::uint64_t nowUtc = 0;  // FILETIME
};

// The findings of one check, each under its state; the first line names
// those of the worst state.
struct CheckFindings {
  std::u16string critical, warning;
  void AddCritical(const std::u16string& text);
  void AddWarning(const std::u16string& text);
};

// Whether the service's last cycle (or its start, before a first cycle)
// lies more than two intervals plus five minutes back, with no shutdown of
// Exchange in progress; `minutesAgo` says how long.
bool IsStale(const GuardStatus& status, std::uint64_t nowUtc, std::uint64_t* minutesAgo);
// The service's findings (not running, stale, no status, early warnings),
// in that order, and its detail lines into `lines`.
void AddServiceFindings(const ServiceView& service, CheckFindings* findings, std::u16string* lines);
// "The service runs with ...; the registry now says ...": empty when the
// settings in force are the registry's.
std::u16string SettingsDifferLine(const GuardStatus& running, std::uint32_t intervalSec,
                                  std::uint32_t thresholdMB, std::uint32_t levelMB,
                                  std::uint32_t hours);
// Performance data for every pool of `view` (free MB, level as warning,
// threshold as critical) and the rates `status` holds (may be null), in
// at most `room` bytes (UTF-8); `leftOut` counts the entries that did not fit.
std::u16string PerformanceData(const WatchView& view, const GuardStatus* status,
                               std::uint32_t levelMB, std::uint32_t thresholdMB, std::size_t room,
                               std::size_t* leftOut);
// Bytes of `text` in UTF-8.
std::size_t Utf8Bytes(const std::u16string& text);

}  // namespace talv
