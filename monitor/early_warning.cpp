#include "monitor/early_warning.h"

#include <algorithm>
#include <iterator>

namespace talv {

namespace {

constexpr std::uint64_t kMsPerHour = 3600000;
// The fill rate is taken over the last max(60 minutes, 5 intervals), and
// only from at least 5 samples that span max(30 minutes, 4 intervals): one
// log file written just after a start is no trend.
constexpr std::uint64_t kWindowMs = 60 * 60000;
constexpr std::uint64_t kMinSpanMs = 30 * 60000;
constexpr std::size_t kMinSamples = 5;

bool SameName(const char16_t* a, const char16_t* b) {
  for (std::size_t i = 0; i < PoolTrend::kNameUnits; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

}  // namespace

void CEarlyWarnings::Configure(std::uint32_t checkIntervalSec, std::uint32_t thresholdMB,
                               std::uint32_t warnLevelMB, std::uint32_t warnHours) {
  intervalSec_ = checkIntervalSec;
  thresholdMB_ = thresholdMB;
  levelMB_ = warnLevelMB;
  hours_ = warnHours;
  count_ = 0;
}

bool CEarlyWarnings::LevelWarningsOn() const { return levelMB_ != 0 && levelMB_ > thresholdMB_; }

std::uint64_t CEarlyWarnings::EarliestRateWarningSec() const {
  const std::uint64_t interval = intervalSec_;
  const std::uint64_t span = std::max<std::uint64_t>(kMinSpanMs / 1000, 4 * interval);
  return span + 2 * interval;
}

bool CEarlyWarnings::RateWarningsOn() const {
  return hours_ != 0 && EarliestRateWarningSec() <= std::uint64_t{hours_} * 3600;
}

std::uint64_t CEarlyWarnings::LevelRearmMB() const {
  const std::uint64_t margin = (std::uint64_t{levelMB_} * kLevelRearmMarginPercent + 99) / 100;
  return std::uint64_t{levelMB_} + margin;
}

void CEarlyWarnings::BeginCycle(std::uint64_t nowMs) {
  nowMs_ = nowMs;
  for (std::size_t i = 0; i < count_; ++i) tracks_[i].noted = false;
}

CEarlyWarnings::Track* CEarlyWarnings::FindOrTake(const char16_t* pool) {
  for (std::size_t i = 0; i < count_; ++i)
    if (SameName(tracks_[i].trend.pool, pool)) return &tracks_[i];
  Track* slot = nullptr;
  if (count_ < kPools) {
    slot = &tracks_[count_++];
  } else {
    // A pool no longer seen (renamed, removed) gives its place up: the one
    // seen longest ago among those not noted in this cycle.
    for (std::size_t i = 0; i < count_; ++i) {
      Track& t = tracks_[i];
      if (t.noted) continue;
      if (slot == nullptr || t.lastNoteMs < slot->lastNoteMs) slot = &t;
    }
    if (slot == nullptr) return nullptr;
  }
  *slot = Track{};
  std::size_t n = 0;
  for (; n + 1 < PoolTrend::kNameUnits && pool[n] != 0; ++n) slot->trend.pool[n] = pool[n];
  return slot;
}

void CEarlyWarnings::Note(const char16_t* pool, char16_t letter, std::uint64_t freeMB) {
  Track* t = FindOrTake(pool);
  if (t == nullptr) return;
  if (!t->noted) {
    t->noted = true;
    t->cycleFreeMB = freeMB;
    std::fill(std::begin(t->trend.letters), std::end(t->trend.letters), char16_t{0});
  }
  t->cycleFreeMB = std::min(t->cycleFreeMB, freeMB);
  t->lastNoteMs = nowMs_;
  char16_t* l = t->trend.letters;
  std::size_t n = 0;
  while (n < PoolTrend::kLetterUnits - 1 && l[n] != 0 && l[n] != letter) ++n;
  if (n < PoolTrend::kLetterUnits - 1 && l[n] == 0) l[n] = letter;
}

void CEarlyWarnings::Estimate(Track& t) const {
  PoolTrend& p = t.trend;
  t.consistent = false;
  p.hasRate = false;
  p.mbPerHour = 0;
  p.hoursLeft = 0;
  const std::uint64_t interval = std::uint64_t{intervalSec_} * 1000;
  const std::uint64_t window = std::max(kWindowMs, 5 * interval);
  const std::uint64_t minSpan = std::max(kMinSpanMs, 4 * interval);
  // The samples of the window, newest first.
  double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
  std::size_t n = 0;
  std::uint64_t oldest = nowMs_, oldestFreeMB = 0;
  for (std::size_t k = 0; k < t.filled; ++k) {
    const Sample& s = t.samples[(t.head + kSamples - 1 - k) % kSamples];
    if (nowMs_ - s.ms > window) break;
    // Hours before now, and free MB.
    const double x = -static_cast<double>(nowMs_ - s.ms) / kMsPerHour;
    const double y = static_cast<double>(s.freeMB);
    sumX += x;
    sumY += y;
    sumXX += x * x;
    sumXY += x * y;
    oldest = s.ms;
    oldestFreeMB = s.freeMB;
    ++n;
  }
  if (n < kMinSamples || nowMs_ - oldest < minSpan) return;
  const double dn = static_cast<double>(n);
  const double sxx = sumXX - sumX * sumX / dn;
  if (sxx <= 0) return;
  const double slope = (sumXY - sumX * sumY / dn) / sxx;  // MB per hour, negative: filling
  p.hasRate = true;
  p.mbPerHour = -slope;
  // A burst freed again leaves the line tilted for up to an hour while the
  // pool is back where it was: a fill counts only when the pool has lost,
  // over the window, at least half of what the line says.
  const double fallen = static_cast<double>(oldestFreeMB) - static_cast<double>(p.freeMB);
  t.consistent = fallen >= 0.5 * p.mbPerHour * static_cast<double>(nowMs_ - oldest) / kMsPerHour;
  if (p.mbPerHour > 0) {
    const double above =
        p.freeMB > thresholdMB_ ? static_cast<double>(p.freeMB - thresholdMB_) : 0.0;
    p.hoursLeft = above / p.mbPerHour;
  }
}

std::size_t CEarlyWarnings::Evaluate(Track& t, EarlyEvent* events) {
  if (!t.noted) return 0;
  PoolTrend& p = t.trend;
  t.samples[t.head] = Sample{nowMs_, t.cycleFreeMB};
  t.head = (t.head + 1) % kSamples;
  if (t.filled < kSamples) ++t.filled;
  p.freeMB = t.cycleFreeMB;
  Estimate(t);

  const bool levelOn = LevelWarningsOn();
  const bool rateOn = RateWarningsOn();
  const double horizon = hours_;
  p.belowLevel = levelOn && p.freeMB < levelMB_;
  p.predicted =
      rateOn && p.hasRate && p.mbPerHour > 0 && t.consistent && p.hoursLeft <= horizon;
  const bool clear = p.hasRate && (p.mbPerHour <= 0 || p.hoursLeft > 2 * horizon);
  t.predictedRun = p.predicted ? t.predictedRun + 1 : 0;
  t.clearRun = clear ? t.clearRun + 1 : 0;

  // Below the shutdown threshold the low-space warning and the shutdown
  // speak; nothing here does.
  const bool shutdownZone = p.freeMB < thresholdMB_;
  std::size_t n = 0;
  if (levelOn && p.freeMB > LevelRearmMB()) p.levelWarned = false;
  if (p.rateWarned && t.clearRun >= kCyclesInARow) p.rateWarned = false;
  if (shutdownZone) return 0;
  if (p.belowLevel && !p.levelWarned) {
    p.levelWarned = true;
    t.episode = true;
    events[n++] = EarlyEvent::kLevel;
  }
  if (rateOn && t.predictedRun >= kCyclesInARow && !p.rateWarned) {
    p.rateWarned = true;
    t.episode = true;
    events[n++] = EarlyEvent::kRate;
  }
  const bool aboveLevel = !levelOn || p.freeMB > LevelRearmMB();
  if (t.episode && n == 0 && aboveLevel && !p.predicted) {
    t.episode = false;
    events[n++] = EarlyEvent::kNormal;
  }
  return n;
}

}  // namespace talv
