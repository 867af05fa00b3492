/*
 * Builds what the -Check report adds from the service's published GuardStatus: findings joined
 * into one critical text and one warning text, human-readable detail lines ending in CRLF, a line
 * naming settings that differ from the registry, and a performance-data string sized to fit the
 * first line. AddServiceFindings returns before reading `status` unless the service is in the
 * running state. PerformanceData takes pools from the drive view and fill rates from the status,
 * which may be null. Times are FILETIME counts, so every age is first divided by ticks per second.
 */
#include "monitor/check_report.h"

#include <initializer_list>
#include <iterator>

#include "shutdown/message_format.h"

namespace talv {

namespace {

// FILETIME counts 100-nanosecond ticks, so one second is ten million of them.
constexpr std::uint64_t kFileTimePerSecond = 10000000;
// Beyond two intervals, the margin a late cycle is given before the check
// calls the service stuck.
constexpr std::uint64_t kStaleMarginSec = 5 * 60;

// The initializer list's array lives until the end of the full call expression, so passing its
// data pointer to FormatMessageText is valid for the whole call.
std::u16string Format(const char16_t* templ, std::initializer_list<MessageArg> args) {
  return FormatMessageText(templ, std::data(args), args.size());
}

MessageArg Num(std::uint64_t n) { return MessageArg::Number(static_cast<std::int64_t>(n)); }

// Whole minutes, truncated: 1,250 seconds back gives 20. A stamp at or after `now`, such as after
// a clock step back, gives 0.
std::uint64_t MinutesSince(std::uint64_t stamp, std::uint64_t now) {
  return now > stamp ? (now - stamp) / kFileTimePerSecond / 60 : 0;
}

// A label as the plugin format takes it: quoted, a quote doubled; an equals
// sign, a bar and control characters (which would end the label, the data
// or the line) become '_'; a pool without a name (a record that holds
// none) is '_'.
std::u16string Label(const std::u16string& name) {
  // For example, the name a'b=c becomes 'a''b_c'.
  if (name.empty()) return u"'_'";
  std::u16string out = u"'";
  for (char16_t c : name) {
    if (c == u'\'') out += u"''";
    else if (c == u'=' || c == u'|' || c < 0x20) out += u'_';
    else out += c;
  }
  return out + u"'";
}

// Linear search over the first `n` labels already placed.
bool Contains(const std::u16string* labels, std::size_t n, const std::u16string& label) {
  for (std::size_t i = 0; i < n; ++i)
    if (labels[i] == label) return true;
  return false;
}

}  // namespace

// Texts are joined with "; ", so several criticals read as one sentence list.
void CheckFindings::AddCritical(const std::u16string& text) {
  if (!critical.empty()) critical += u"; ";
  critical += text;
}

void CheckFindings::AddWarning(const std::u16string& text) {
  if (!warning.empty()) warning += u"; ";
  warning += text;
}

// A valid surrogate pair counts 4 bytes and skips its low half; a lone surrogate counts 3. For
// example, "é" (0xE9) counts 2 and "€" (0x20AC) counts 3.
std::size_t Utf8Bytes(const std::u16string& text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
             text[i + 1] < 0xE000) {
      n += 4;
      ++i;
    } else n += 3;
  }
  return n;
}

// The age is written to `minutesAgo` before the shutdown test, so callers get it even when the
// answer is false.
bool IsStale(const GuardStatus& s, std::uint64_t nowUtc, std::uint64_t* minutesAgo) {
  const std::uint64_t last = s.lastCycleEnded != 0 ? s.lastCycleEnded : s.serviceStarted;
  *minutesAgo = MinutesSince(last, nowUtc);
  if (s.shutdownStarted != 0) return false;
  // With a 60-second interval the limit is 2 * 60 + 300 = 420 seconds; the truncating division
  // makes 420.9 seconds not yet stale, and 421 stale.
  const std::uint64_t limit = 2 * std::uint64_t{s.checkIntervalSec} + kStaleMarginSec;
  return nowUtc > last && (nowUtc - last) / kFileTimePerSecond > limit;
}

void AddServiceFindings(const ServiceView& service, CheckFindings* findings, std::u16string* lines) {
  using State = ServiceView::State;
  switch (service.state) {
    case State::kNotInstalled:
      return;
    case State::kNotRunning:
      findings->AddCritical(u"the TALVMON service is not running: nothing guards Exchange");
      return;
    case State::kNoStatus:
      findings->AddWarning(u"the TALVMON service runs but its state cannot be read");
      return;
    case State::kRunning:
      break;
  }
  const GuardStatus& s = service.status;
  std::uint64_t ago = 0;
  const bool stale = IsStale(s, service.nowUtc, &ago);
  if (stale)
    findings->AddCritical(Format(
        u"the TALVMON service has ended no check cycle for %1!u! minutes", {Num(ago)}));
  // During a shutdown the line gives the shutdown's age rather than the cycle's; the staleness
  // test above already returned false in that case.
  if (s.shutdownStarted != 0)
    *lines += Format(u"The TALVMON service runs: a shutdown of Exchange is in progress, begun %1!u! "
                     u"minutes ago.\r\n",
                     {Num(MinutesSince(s.shutdownStarted, service.nowUtc))});
  else if (s.lastCycleEnded != 0)
    *lines += Format(u"The TALVMON service runs: its last check cycle ended %1!u! minutes ago.\r\n",
                     {Num(ago)});
  else
    *lines += Format(u"The TALVMON service runs: no check cycle yet, started %1!u! minutes ago.\r\n",
                     {Num(ago)});

  // Each flagged pool gets its own detail line here, while the counts feed a single summary
  // warning per kind below.
  std::size_t below = 0, predicted = 0;
  for (std::size_t i = 0; i < s.poolCount; ++i) {
    const PoolStatus& p = s.pools[i];
    const std::u16string letters = PoolLetters(p.letters);
    if (p.flags & PoolStatus::kBelowLevel) {
      ++below;
      *lines += Format(u"pool '%1' (%2): %3!u! MB free, below the early-warning level of %4!u! MB\r\n",
                       {MessageArg::Text(p.pool), MessageArg::Text(letters.c_str()),
                        Num(p.freeMB), Num(s.warnLevelMB)});
    }
    if (p.flags & PoolStatus::kPredicted) {
      ++predicted;
      // Stored as tenths, so 125 becomes 12.5 before it is formatted.
      const std::u16string rate = Tenths(static_cast<double>(p.tenthsMBPerHour) / 10);
      const std::u16string hours = Tenths(static_cast<double>(p.tenthsHoursLeft) / 10);
      *lines += Format(u"pool '%1' (%2): filling at %3 MB per hour, at the shutdown threshold in "
                       u"%4 hours\r\n",
                       {MessageArg::Text(p.pool), MessageArg::Text(letters.c_str()),
                        MessageArg::Text(rate.c_str()), MessageArg::Text(hours.c_str())});
    }
  }
  if (below != 0)
    findings->AddWarning(Format(u"%1!u! pool(s) below the early-warning level of %2!u! MB",
                                {Num(below), Num(s.warnLevelMB)}));
  if (predicted != 0)
    findings->AddWarning(
        Format(u"%1!u! pool(s) filling toward the shutdown threshold within %2!u! hours",
               {Num(predicted), Num(s.warnHours)}));
}

// An empty result, meaning all four values match, lets the caller append the line unconditionally.
std::u16string SettingsDifferLine(const GuardStatus& r, std::uint32_t intervalSec,
                                  std::uint32_t thresholdMB, std::uint32_t levelMB,
                                  std::uint32_t hours) {
  if (r.checkIntervalSec == intervalSec && r.thresholdMB == thresholdMB &&
      r.warnLevelMB == levelMB && r.warnHours == hours)
    return {};
  return Format(u"The service runs with threshold %1!u! MB, early-warning level %2!u! MB, horizon "
                u"%3!u! hours, checked every %4!u! seconds; the registry now says %5!u! MB, %6!u! "
                u"MB, %7!u! hours, %8!u! seconds: a restart of TALVMON applies them.\r\n",
                {Num(r.thresholdMB), Num(r.warnLevelMB), Num(r.warnHours), Num(r.checkIntervalSec),
                 Num(thresholdMB), Num(levelMB), Num(hours), Num(intervalSec)});
}

// Each entry takes the form label=valueMB;warn;crit;0; in the monitoring-plugin range syntax,
// where "N:" alerts when the value falls below N. For example, with a level of 1024, a threshold
// of 10 and 500 MB free this gives 'Pool'=500MB;1024:;10:;0;.
std::u16string PerformanceData(const WatchView& view, const GuardStatus* status,
                               std::uint32_t levelMB, std::uint32_t thresholdMB, std::size_t room,
                               std::size_t* leftOut) {
  *leftOut = 0;
  // One entry per pool and one per rate, at most 15 pools.
  std::u16string labels[2 * WatchView::kRoom];
  std::size_t labelCount = 0;
  std::u16string out;
  std::size_t used = 0;
  // A second 'x' becomes 'x #2', a third 'x #3'; each candidate is checked again, so it cannot
  // collide with a real pool already named that way.
  auto add = [&](std::u16string label, const std::u16string& rest) {
    // Unique labels: a second of the same text gets a number.
    const std::u16string base = label;
    for (int k = 2; Contains(labels, labelCount, label); ++k)
      label = base.substr(0, base.size() - 1) + u" #" + Decimal(static_cast<std::uint64_t>(k)) + u"'";
    std::u16string entry = (out.empty() ? u"" : u" ") + label + u"=" + rest;
    const std::size_t bytes = Utf8Bytes(entry);
    // An entry that does not fit is only counted: its label is not recorded, and a shorter entry
    // later on may still fit.
    if (used + bytes > room) {
      ++*leftOut;
      return;
    }
    used += bytes;
    out += entry;
    labels[labelCount++] = label;
  };
  // When the level is not above the threshold the warning field is left empty, just as level
  // warnings are off then.
  const std::u16string warn = levelMB > thresholdMB ? Decimal(levelMB) + u":" : u"";
  const std::u16string crit = Decimal(thresholdMB) + u":";
  for (std::size_t i = 0; i < view.count; ++i) {
    const DriveView& d = view.drives[i];
    if (d.state != DriveView::State::kPoolFree) continue;
    // A pool behind several letters is one entry, at its lowest reading.
    bool seen = false;
    std::uint64_t freeMB = d.freeMB;
    // Only the pool's first drive in the view emits the entry, and it uses the minimum free space
    // read across all of the pool's drives.
    for (std::size_t j = 0; j < view.count; ++j) {
      const DriveView& e = view.drives[j];
      if (e.state != DriveView::State::kPoolFree || std::u16string(e.pool) != d.pool) continue;
      if (j < i) seen = true;
      if (e.freeMB < freeMB) freeMB = e.freeMB;
    }
    if (seen) continue;
    add(Label(d.pool), Decimal(freeMB) + u"MB;" + warn + u";" + crit + u";0;");
    if (status == nullptr) continue;
    // Only the first status record with this pool name and a rate is used; the value is plain MB
    // per hour with no unit suffix.
    for (std::size_t k = 0; k < status->poolCount; ++k) {
      const PoolStatus& p = status->pools[k];
      if (std::u16string(p.pool) != d.pool || !(p.flags & PoolStatus::kHasRate)) continue;
      add(Label(std::u16string(d.pool) + u" MB/h"),
          Tenths(static_cast<double>(p.tenthsMBPerHour) / 10));
      break;
    }
  }
  return out;
}

}  // namespace talv
