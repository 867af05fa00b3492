#include "service/check_command.h"

#include "monitor/store_disk_monitor.h"
#include "platform/text.h"
#include "service/library_watchdog.h"
#include "service/service_host.h"

namespace talv {

bool IsCheckSwitch(const char16_t* rest) {
  for (const char16_t* name = u"Check"; *name != 0; ++name, ++rest)
    if (FoldName(*rest) != FoldName(*name)) return false;
  while (*rest == u' ' || *rest == u'\t') ++rest;
  return *rest == 0;
}

bool StartsWithCheckWord(const char16_t* rest) {
  for (const char16_t* name = u"Check"; *name != 0; ++name, ++rest)
    if (FoldName(*rest) != FoldName(*name)) return false;
  return *rest == 0 || *rest == u' ' || *rest == u'\t';
}

int RunCheckUsage(CServiceHost& host) {
  Platform& platform = host.platform();
  platform.console.UseParentConsole();
  platform.console.Write(
      u"TALVMON UNKNOWN - usage: talvmon.exe -Check, with nothing after it\r\n");
  return 3;
}

int RunCheckCommand(CServiceHost& host) {
  Platform& platform = host.platform();
  // Nothing of the check may become an event: whatever it writes goes to
  // the console.
  host.runningAsService = 0;
  platform.console.UseParentConsole();
  CStoreDiskMonitor monitor(platform, host);
  // A storage call that never answers ends the check (UNKNOWN, exit 3).
  CheckCallWatch watch(platform.system, platform.console);
  monitor.SetShutdownProgress(&watch);
  watch.Arm();
  const int code = monitor.RunCheck(platform.console);
  watch.Disarm();
  return code;
}

}  // namespace talv
