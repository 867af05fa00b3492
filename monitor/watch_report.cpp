// The watch report: what the monitor can see of each Exchange drive, written
// when that view changes, and printed on demand by "talvmon.exe -Check".
#include "monitor/watch_report.h"

#include <algorithm>
#include <iterator>

#include "monitor/check_report.h"
#include "monitor/store_disk_monitor.h"
#include "resources/messages.h"
#include "shutdown/message_format.h"

namespace talv {

namespace {

using State = DriveView::State;

// Exit codes of a check, as monitoring agents read them.
constexpr int kCheckOk = 0;
constexpr int kCheckWarning = 1;
constexpr int kCheckCritical = 2;
// Exit code 3 is used both when the service manager cannot be opened and when no Exchange location
// yields a drive letter.
constexpr int kCheckUnknown = 3;

// Formats the template with the inline arguments through FormatMessageText and appends the result,
// so a caller can build one line in a single call.
void AppendFormatted(std::u16string& out, const char16_t* templ,
                     std::initializer_list<MessageArg> args) {
  out += FormatMessageText(templ, std::data(args), args.size());
}

// "E:", "E: and F:", "E:, F: and G:".
std::u16string LetterList(const char16_t* letters, std::size_t n) {
  std::u16string out;
  for (std::size_t i = 0; i < n; ++i) {
    // A separator goes before every item but the first: " and " before the last, ", " otherwise.
    // For n = 3, i = 1 adds ", " and i = 2 adds " and ", giving "E:, F: and G:". With n = 0 the
    // result is empty.
    if (i != 0) out += i + 1 == n ? u" and " : u", ";
    out += letters[i];
    out += u':';
  }
  return out;
}

}  // namespace

std::u16string Decimal(std::uint64_t value) {
  std::u16string s;
  // Digits come out least significant first and are inserted at the front, so 305 yields 5, then
  // 0, then 3, giving "305". The do-while makes 0 print as "0" rather than as nothing.
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return s;
}

std::u16string Tenths(double value) {
  // Beyond any real rate or time: held where the conversion stays defined.
  constexpr double kLargest = 1e15;
  // The negated test also catches NaN and +infinity. NaN is the only value unequal to itself and
  // becomes 0. Anything at or above 1e15 is held at 1e15, and the next line does the same below.
  if (!(value < kLargest)) value = value != value ? 0 : kLargest;
  if (value < -kLargest) value = -kLargest;
  const bool negative = value < 0;
  // Rounds the magnitude to tenths, half away from zero. For -2.46: 24.6 + 0.5 = 25.1, truncated
  // to 25, printed "-2.5". A value such as -0.04 rounds to t = 0 and, because of the t != 0 test,
  // prints "0.0" with no minus sign.
  const std::uint64_t t = static_cast<std::uint64_t>((negative ? -value : value) * 10 + 0.5);
  std::u16string out = negative && t != 0 ? u"-" : u"";
  out += Decimal(t / 10);
  out += u'.';
  out += static_cast<char16_t>(u'0' + t % 10);
  return out;
}

std::u16string PoolLetters(const char16_t* letters) {
  std::size_t n = 0;
  while (n < 15 && letters[n] != 0) ++n;
  return LetterList(letters, n);
}

void CStoreDiskMonitor::WriteEarlyWarning(EarlyEvent event, const PoolTrend& p) {
  // The letter list is kept in a local string because the Text argument holds only its c_str
  // pointer, which must stay valid until WriteMessage returns.
  const std::u16string letters = PoolLetters(p.letters);
  const MessageArg pool = MessageArg::Text(p.pool);
  const MessageArg on = MessageArg::Text(letters.c_str());
  const MessageArg freeMB = MessageArg::Number(static_cast<std::int64_t>(p.freeMB));
  switch (event) {
    case EarlyEvent::kLevel: {
      const MessageArg args[] = {pool, on, freeMB, MessageArg::Number(m_nWarnLevelMB),
                                 MessageArg::Number(m_nThresholdMB)};
      WriteMessage(resources::kIdBelowWarnLevel, evt::kWarning, args, std::size(args));
      break;
    }
    case EarlyEvent::kRate: {
      // Rate and hours are formatted to one decimal and held in locals for the same reason: the
      // argument array only points at their text.
      const std::u16string rate = Tenths(p.mbPerHour), hours = Tenths(p.hoursLeft);
      const MessageArg args[] = {pool, on, MessageArg::Text(rate.c_str()),
                                 MessageArg::Number(m_nThresholdMB), MessageArg::Text(hours.c_str()),
                                 freeMB};
      WriteMessage(resources::kIdFillingFast, evt::kWarning, args, std::size(args));
      break;
    }
    case EarlyEvent::kNormal: {
      const MessageArg args[] = {pool, on, freeMB, MessageArg::Number(m_nWarnLevelMB),
                                 MessageArg::Number(m_nWarnHours)};
      WriteMessage(resources::kIdBackToNormal, evt::kInformation, args, std::size(args));
      break;
    }
  }
}

// Drives are compared position by position on letter, state and status. Free MB is never compared,
// so a change in free space alone does not rewrite the report.
bool SameWatch(const WatchView& a, const WatchView& b) {
  if (a.count != b.count) return false;
  for (std::size_t i = 0; i < a.count; ++i) {
    const DriveView& x = a.drives[i];
    const DriveView& y = b.drives[i];
    if (x.letter != y.letter || x.state != y.state || x.status != y.status) return false;
    const bool named = x.state == State::kPoolFree || x.state == State::kFreeUnreadable;
    // The pool name is compared only for the two states that carry one.
    if (named && !std::equal(std::begin(x.pool), std::end(x.pool), std::begin(y.pool))) return false;
  }
  return true;
}

bool WatchesAll(const WatchView& view) {
  // An empty view does not count as watching all. A drive whose free space cannot be read also
  // makes this false.
  if (view.count == 0) return false;
  for (std::size_t i = 0; i < view.count; ++i)
    if (view.drives[i].state != State::kPoolFree) return false;
  return true;
}

void AppendDriveItem(std::u16string& out, const DriveView& d) {
  // The letter becomes a one-character terminated string so it can fill %1. In the templates, !u!
  // inserts an unsigned number and !x! inserts hex.
  const char16_t letter[2] = {d.letter, 0};
  const MessageArg drive = MessageArg::Text(letter);
  switch (d.state) {
    case State::kPoolFree:
      AppendFormatted(out, u"%1: pool '%2', %3!u! MB free",
                      {drive, MessageArg::Text(d.pool),
                       MessageArg::Number(static_cast<std::int64_t>(d.freeMB))});
      break;
    case State::kFreeUnreadable:
      AppendFormatted(out, u"%1: pool '%2', free space cannot be read",
                      {drive, MessageArg::Text(d.pool)});
      break;
    case State::kNoVirtualDisk:
      AppendFormatted(out, u"%1: no TALV virtual disk", {drive});
      break;
    case State::kNoAnswer:
      AppendFormatted(out, u"%1: TALV storage software did not answer (status 0x%2!x!)",
                      {drive, MessageArg::Number(d.status)});
      break;
    case State::kStorageMissing:
      AppendFormatted(out, u"%1: TALV storage software not found", {drive});
      break;
    case State::kNoLetter:
      out += u"a location without a drive letter";
      break;
  }
}

std::u16string WatchItems(const WatchView& view, const char16_t* separator) {
  // An empty view gives this fixed text instead of an empty list. The separator is "; " for the
  // event and "\r\n" for the console.
  if (view.count == 0) return u"no Exchange location found";
  std::u16string out;
  for (std::size_t i = 0; i < view.count; ++i) {
    if (i != 0) out += separator;
    AppendDriveItem(out, view.drives[i]);
  }
  return out;
}

void CStoreDiskMonitor::ReportWatchIfChanged(const WatchView& view) {
  // Rewriting is skipped only when a view has already been written and this one matches it.
  if (watchWritten_ && SameWatch(view, lastWatch_)) return;
  const std::u16string items = WatchItems(view, u"; ");
  const MessageArg args[] = {
      MessageArg::Text(items.c_str()),
      MessageArg::Number(m_nThresholdMB),
      MessageArg::Number(m_nCheckIntervalSec),
  };
  // Written whole: a report of many drives would be cut inside an item.
  const bool written =
      WatchesAll(view)
          ? WriteMessage(resources::kIdWatchingAll, evt::kInformation, args, std::size(args), true)
          : WriteMessage(resources::kIdCannotWatchAll, evt::kWarning, args, std::size(args), true);
  // A view counts as written only once the event log took it: one it
  // refused (full, or the source not openable) is written again next cycle.
  if (!written) return;
  // Stored as the baseline for the next cycle's comparison.
  lastWatch_ = view;
  watchWritten_ = true;
}

ServiceView CStoreDiskMonitor::LookAtService() {
  ServiceView v;
  v.nowUtc = platform_.system.SystemTimeUtc();
  UniqueScHandle manager, service;
  // When the manager cannot be opened, v keeps its default state and time.
  if (OpenManager(manager, platform_.scm, svc::kManagerAllAccess) != err::kSuccess) return v;
  if (WinError e = OpenService(service, platform_.scm, manager.get(), resources::kTextServiceName,
                               svc::kQueryStatus)) {
    // Installed but not to be looked at counts as not known to run.
    if (e != err::kServiceDoesNotExist) v.state = ServiceView::State::kNotRunning;
    return v;
  }
  ServiceStatus status;
  // A failed query counts as not running, and so does any state other than running, including
  // pending or paused.
  if (platform_.scm.QueryStatus(service.get(), &status) != err::kSuccess ||
      status.dwCurrentState != svc::kRunning) {
    v.state = ServiceView::State::kNotRunning;
    return v;
  }
  // Only a running service's key counts: one ended by force leaves its
  // last state behind.
  v.state = ReadGuardStatus(platform_.registry, &v.status) == err::kSuccess
                ? ServiceView::State::kRunning
                : ServiceView::State::kNoStatus;
  return v;
}

int CStoreDiskMonitor::RunCheck(Console& console) {
  std::u16string out;
  // Every return path goes through finish, so all text built so far is written to the console in
  // one call before the code is returned.
  auto finish = [&](int code) {
    console.Write(out.c_str());
    return code;
  };
  {
    // Without the service manager nothing can be looked at: neither the
    // storage driver nor Exchange.
    UniqueScHandle manager;
    // The manager handle is only a probe, held for this block. The real lookups open their own
    // handles later.
    if (WinError e = OpenManager(manager, platform_.scm, svc::kManagerAllAccess)) {
      AppendFormatted(out,
                      u"TALVMON UNKNOWN - the service manager cannot be opened (error %1!u!): "
                      u"-Check needs an administrator\r\n",
                      {MessageArg::Number(e)});
      return finish(kCheckUnknown);
    }
  }
  m_paths.ReadExchangePaths();
  ReadSettings();

  // The cycle's own steps, without the warning and the shutdown.
  char16_t letters[kLetterRoom];
  char16_t poolName[kPoolNameUnits];
  // This is the same guard as the timer cycle: no letters are examined once the path count reaches
  // kLetterRoom.
  std::size_t n = m_paths.size() < kLetterRoom ? m_paths.CollectDriveLetters(letters) : 0;
  WatchView view;
  // lowLetters has the same room as letters, and lows never exceeds n, so it always fits.
  char16_t lowLetters[kLetterRoom];
  std::size_t lows = 0, unwatched = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::fill(std::begin(poolName), std::end(poolName), char16_t{0});
    DriveView& drive = view.drives[view.count++];
    ExamineDrive(letters[i], poolName, &drive);
    if (drive.low) lowLetters[lows++] = letters[i];
    // Any state but kPoolFree counts as unwatched, including a found pool whose free space cannot
    // be read.
    if (drive.state != State::kPoolFree) ++unwatched;
  }

  const MessageArg threshold = MessageArg::Number(m_nThresholdMB);
  // Every finding under its state; within a state a pool below the
  // threshold comes before the service.
  CheckFindings findings;
  if (lows != 0) {
    const std::u16string lowList = LetterList(lowLetters, lows);
    const MessageArg args[] = {threshold, MessageArg::Text(lowList.c_str())};
    findings.AddCritical(FormatMessageText(u"pool below %1!u! MB for %2", args, 2));
  }
  if (unwatched != 0 && n != 0) {
    const MessageArg args[] = {MessageArg::Number(static_cast<std::int64_t>(unwatched)),
                               MessageArg::Number(static_cast<std::int64_t>(n))};
    findings.AddWarning(
        FormatMessageText(u"%1!u! of %2!u! Exchange drives cannot be watched", args, 2));
  }
  const ServiceView service = LookAtService();
  std::u16string serviceLines;
  AddServiceFindings(service, &findings, &serviceLines);

  // No location outranks every other finding. After that, critical outranks warning. For example,
  // one low pool plus one unwatched drive gives code 2 and "TALVMON CRITICAL - pool below …".
  int code;
  std::u16string first;
  if (n == 0) {
    code = kCheckUnknown;
    first = u"TALVMON UNKNOWN - nothing to check: no Exchange location found";
  } else if (!findings.critical.empty()) {
    code = kCheckCritical;
    first = u"TALVMON CRITICAL - " + findings.critical;
  } else if (!findings.warning.empty()) {
    code = kCheckWarning;
    first = u"TALVMON WARNING - " + findings.warning;
  } else {
    code = kCheckOk;
    first = FormatMessageText(u"TALVMON OK - every Exchange drive is watched, no pool below %1!u! MB",
                              &threshold, 1);
  }
  const bool levelOn = early_.LevelWarningsOn();
  std::size_t leftOut = 0;
  // The 3 bytes are the " | " separator. The performance data gets what remains of
  // kCheckFirstLineBytes, or 0 when the first line already fills it, and leftOut receives how many
  // entries did not fit.
  const std::size_t used = Utf8Bytes(first) + 3;
  // The published status is passed only for a running service. A warn level of 0 is passed while
  // level warnings are off.
  const std::u16string perf =
      PerformanceData(view, service.state == ServiceView::State::kRunning ? &service.status : nullptr,
                      levelOn ? m_nWarnLevelMB : 0, m_nThresholdMB,
                      used < kCheckFirstLineBytes ? kCheckFirstLineBytes - used : 0, &leftOut);
  out += first;
  if (!perf.empty()) out += u" | " + perf;
  out += u"\r\n";
  // The per-drive details follow, one per line.
  out += WatchItems(view, u"\r\n");
  AppendFormatted(out, u"\r\nThreshold %1!u! MB, checked every %2!u! seconds.\r\n",
                  {threshold, MessageArg::Number(m_nCheckIntervalSec)});

  // What the cycle would do now: it warns and shuts down only while
  // Exchange runs.
  if (lows == 0) {
    out += u"would do nothing\r\n";
  } else if (!IsExchangeRunning()) {
    out += u"would do nothing: Exchange is not running\r\n";
  } else {
    out += u"would warn for " + LetterList(lowLetters, lows) + u", then ";
    // On a cluster node the shutdown would take the resource offline instead of stopping the
    // services one by one.
    if (IsClusterNode())
      AppendFormatted(out, u"take the cluster resource '%1' offline\r\n",
                      {MessageArg::Text(kClusterResourceName)});
    else
      out += u"stop Exchange service by service, System Attendant last\r\n";
  }

  // The early warnings' settings, and when they are off, why.
  if (levelOn)
    AppendFormatted(out, u"Early-warning level %1!u! MB.\r\n", {MessageArg::Number(m_nWarnLevelMB)});
  else
    out += u"Level warnings are off: the early-warning level is 0 or not above the threshold.\r\n";
  // Three cases are reported. Rate warnings are on, or the horizon is 0, or the check interval
  // puts the earliest possible rate warning beyond the horizon. That earliest time is shown in
  // whole minutes, truncated.
  if (early_.RateWarningsOn())
    AppendFormatted(out, u"Fill-rate warnings %1!u! hours before the threshold is reached.\r\n",
                    {MessageArg::Number(m_nWarnHours)});
  else if (m_nWarnHours == 0)
    out += u"Fill-rate warnings are off: the horizon is 0 hours.\r\n";
  else
    AppendFormatted(out,
                    u"Fill-rate warnings are off: checked every %1!u! seconds, the first is possible "
                    u"%2!u! minutes after a start, later than the horizon of %3!u! hours.\r\n",
                    {MessageArg::Number(m_nCheckIntervalSec),
                     MessageArg::Number(static_cast<std::int64_t>(early_.EarliestRateWarningSec() / 60)),
                     MessageArg::Number(m_nWarnHours)});
  out += serviceLines;
  // Settings are compared only against the status published by a running service.
  if (service.state == ServiceView::State::kRunning)
    out += SettingsDifferLine(service.status, m_nCheckIntervalSec, m_nThresholdMB, m_nWarnLevelMB,
                              m_nWarnHours);
  if (leftOut != 0)
    AppendFormatted(out,
                    u"%1!u! performance data entries left out: the first line holds %2!u! bytes.\r\n",
                    {MessageArg::Number(static_cast<std::int64_t>(leftOut)),
                     MessageArg::Number(static_cast<std::int64_t>(kCheckFirstLineBytes))});
  // The exit code is the one chosen from the first line's findings. Nothing after that choice
  // changes it.
  return finish(code);
}

}  // namespace talv
