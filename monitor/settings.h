// The monitor's two settings under
// HKLM\System\CurrentControlSet\Services\TALVMON\Parameters.
#pragma once

#include <cstdint>

#include "platform/registry.h"

namespace talv {

inline constexpr const char16_t* kSettingsKey =
    u"System\\CurrentControlSet\\Services\\TALVMON\\Parameters";

// The four settings, as the monitor holds them.
struct MonitorSettings {
  std::uint32_t checkIntervalSec = 60;
  std::uint32_t thresholdMB = 10;
  // The early-warning level (0: off) and the fill-rate horizon (0: off).
  std::uint32_t warnLevelMB = 1024;
  std::uint32_t warnHours = 24;
};

// The early-warning level when none is set: twice the threshold, at least
// 1024 MB.
std::uint32_t DefaultWarnLevelMB(std::uint32_t thresholdMB);

// All four settings, each with its fallback for whatever fails; returns
// the status of the last registry call, which callers ignore.
WinError ReadMonitorSettings(Registry& registry, MonitorSettings* out);

// Fills the check interval (seconds) and the threshold (MB), always both,
// with their fallbacks for whatever fails; returns the status of the last
// registry call, which callers ignore.
WinError ReadMonitorSettings(Registry& registry, std::uint32_t* checkIntervalSec,
                             std::uint32_t* thresholdMB);

}  // namespace talv
