// The guard's state, published for "talvmon.exe -Check" and for anyone who
// looks: a volatile key HKLM\System\CurrentControlSet\Services\TALVMON\Status
// (gone at the next start of Windows) that the service writes when it
// starts, when a shutdown of Exchange begins and after every cycle, and
// deletes when it stops. Bounded: eight values, the pools' at most 15
// records of 128 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/registry.h"

namespace talv {

inline constexpr const char16_t* kStatusKey =
    u"System\\CurrentControlSet\\Services\\TALVMON\\Status";

// One pool as the service last saw it.
struct PoolStatus {
  static constexpr std::size_t kNameUnits = 34;
  static constexpr std::size_t kLetterUnits = 16;
  enum Flag : std::uint32_t {
    kHasRate = 1,
    kBelowLevel = 2,
    kPredicted = 4,  // reaches the shutdown threshold within the horizon
    kLevelWarned = 8,
    kRateWarned = 16,
  };
  char16_t pool[kNameUnits] = {};       // always terminated
  char16_t letters[kLetterUnits] = {};  // always terminated
  std::uint64_t freeMB = 0;
  std::int64_t tenthsMBPerHour = 0;  // fill rate, positive while filling
  std::uint64_t tenthsHoursLeft = 0;
  std::uint32_t flags = 0;
};

struct GuardStatus {
  static constexpr std::size_t kPools = 15;
  // UTC FILETIMEs; 0: not yet, or none.
  std::uint64_t serviceStarted = 0;
  std::uint64_t lastCycleEnded = 0;
  std::uint64_t shutdownStarted = 0;  // while a shutdown of Exchange runs
  std::uint32_t checkIntervalSec = 0;
  std::uint32_t thresholdMB = 0;
  std::uint32_t warnLevelMB = 0;
  std::uint32_t warnHours = 0;
  std::size_t poolCount = 0;
  PoolStatus pools[kPools];
};

// Bytes of one pool's record in the "Pools" value.
inline constexpr std::uint32_t kPoolRecordBytes = 128;

// Deletes whatever Status key is there (a non-volatile one would stay
// non-volatile: the create option is ignored for a key that exists) and
// creates it volatile, with `status`'s values.
[[nodiscard]] WinError StartGuardStatus(Registry& registry, const GuardStatus& status);
// Writes every value of `status` into the Status key, creating it volatile
// when it is missing.
[[nodiscard]] WinError WriteGuardStatus(Registry& registry, const GuardStatus& status);
// Deletes the Status key; 0 when there is none.
[[nodiscard]] WinError DeleteGuardStatus(Registry& registry);
// Reads the Status key into `out`: 0, or 2 when there is none, or 13
// (ERROR_INVALID_DATA) when a value is missing, of another type or size, or
// out of bounds; `out` is then only partly filled and must not be used.
[[nodiscard]] WinError ReadGuardStatus(Registry& registry, GuardStatus* out);

// The "Pools" value's bytes for `status`, into `out` (room for
// kPools * kPoolRecordBytes); returns the size used.
std::uint32_t EncodePools(const GuardStatus& status, std::uint8_t* out);
// Reads `size` bytes of a "Pools" value; false when they are no whole
// records or too many.
bool DecodePools(const std::uint8_t* data, std::uint32_t size, GuardStatus* out);

}  // namespace talv
