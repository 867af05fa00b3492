// Early warnings before the shutdown threshold: per pool, a bounded history
// of one sample per check cycle (the lowest free space read for it in that
// cycle), a warning when the free space falls below the early-warning level
// (108), one when the fill rate of the last hour would reach the shutdown
// threshold within the horizon (109), and one when the pool is back to
// normal (110). Everything is held in fixed arrays: memory never grows with
// uptime.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talv {

// What one pool's early warnings stand at after a cycle.
struct PoolTrend {
  static constexpr std::size_t kNameUnits = 34;
  static constexpr std::size_t kLetterUnits = 16;
  char16_t pool[kNameUnits] = {};
  // The drive letters the last cycle found on this pool, terminated.
  char16_t letters[kLetterUnits] = {};
  std::uint64_t freeMB = 0;
  // A fill-rate estimate exists (enough samples over a long enough span).
  bool hasRate = false;
  double mbPerHour = 0;   // positive while the pool fills
  double hoursLeft = 0;   // at that rate, until the shutdown threshold (rate > 0)
  bool belowLevel = false;
  bool predicted = false;  // reaches the shutdown threshold within the horizon
  bool levelWarned = false;
  bool rateWarned = false;
};

enum class EarlyEvent : std::uint8_t { kLevel, kRate, kNormal };

class CEarlyWarnings {
 public:
  static constexpr std::size_t kPools = 15;
  // One hour of one-minute checks, both ends included.
  static constexpr std::size_t kSamples = 61;
  // Cycles in a row that a prediction must hold before 109, and that the
  // pool must be clear of it before 109 is armed again.
  static constexpr int kCyclesInARow = 3;
  // The level warning is armed again only above the level plus this share
  // of it (percent): a pool hovering around the level warns once.
  static constexpr std::uint32_t kLevelRearmMarginPercent = 10;

  // The settings in force; forgets every pool.
  void Configure(std::uint32_t checkIntervalSec, std::uint32_t thresholdMB,
                 std::uint32_t warnLevelMB, std::uint32_t warnHours);
  bool LevelWarningsOn() const;
  // Off when the horizon is 0 or shorter than the earliest possible 109.
  bool RateWarningsOn() const;
  // Seconds from the first cycle to the earliest possible 109.
  std::uint64_t EarliestRateWarningSec() const;
  std::uint64_t LevelRearmMB() const;

  // A cycle starts at `nowMs` (a monotonic clock).
  void BeginCycle(std::uint64_t nowMs);
  // The free space read for `pool` behind `letter` in this cycle.
  void Note(const char16_t* pool, char16_t letter, std::uint64_t freeMB);
  // Ends the cycle: one sample per pool noted, then its warnings, each
  // handed to `write(EarlyEvent, const PoolTrend&)`.
  template <typename Write>
  void EndCycle(Write&& write) {
    for (std::size_t i = 0; i < count_; ++i) {
      EarlyEvent events[3];
      const std::size_t n = Evaluate(tracks_[i], events);
      for (std::size_t k = 0; k < n; ++k) write(events[k], tracks_[i].trend);
    }
  }

  std::size_t PoolCount() const { return count_; }
  const PoolTrend& Pool(std::size_t i) const { return tracks_[i].trend; }

 private:
  struct Sample {
    std::uint64_t ms;
    std::uint64_t freeMB;
  };
  struct Track {
    PoolTrend trend;
    Sample samples[kSamples];
    std::size_t head = 0;   // where the next sample goes
    std::size_t filled = 0;
    bool noted = false;     // noted in the current cycle
    std::uint64_t cycleFreeMB = 0;
    std::uint64_t lastNoteMs = 0;
    bool consistent = false;  // the pool really lost what the rate says
    int predictedRun = 0;
    int clearRun = 0;
    bool episode = false;  // a 108 or 109 not yet followed by 110
  };

  Track* FindOrTake(const char16_t* pool);
  void Estimate(Track& t) const;
  std::size_t Evaluate(Track& t, EarlyEvent* events);

  std::uint32_t intervalSec_ = 60;
  std::uint32_t thresholdMB_ = 10;
  std::uint32_t levelMB_ = 1024;
  std::uint32_t hours_ = 24;
  std::uint64_t nowMs_ = 0;
  std::size_t count_ = 0;
  Track tracks_[kPools];
};

}  // namespace talv
