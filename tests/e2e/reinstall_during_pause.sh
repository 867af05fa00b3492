#!/usr/bin/env bash
# "-Service" run while TALVMON is shutting Exchange down and waits in a poll
# pause for a slow Exchange service: the reinstall's own stop lands in the
# pause, sees check point 1 and a wait hint covering the rest of it, waits
# for the shutdown to end, succeeds (exit 0) and starts TALVMON again.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source "$(dirname "$0")/lib/exchange.sh"

# The one slow service: 15 s poll pauses, stopped after 40 s, well within
# the reinstall's 15 minutes.
e2e_shutdown_under_way "$build" "WaitHint=15000 StopDelayMs=40000"
SCN_TIMEOUT=300 scn_wine 'C:\TALV\talvmon.exe' -Service &
reinstall=$!
# What the reinstall's waiter sees of its own stop.
sleep 2
query=$(scn_wine sc query TALVMON 2>/dev/null | tr -d '\r' |
  awk '/STATE/ { s = $NF } /CHECKPOINT/ { c = $NF } /WAIT_HINT/ { w = $NF } END { print s, c, w }')
read -r state cp hint <<<"$query"
printf 'sc query TALVMON during the reinstall: %s %d %d\n' "$state" "${cp:-0}" "${hint:-0}"
if [ "$state" = STOP_PENDING ]; then
  [ "$(printf '%d' "${cp:-0}")" -ge 1 ] || e2e_fail "check point ${cp:-0} while stop pending"
  [ "$(printf '%d' "${hint:-0}")" -gt 10000 ] || e2e_fail "wait hint ${hint:-0} while stop pending"
fi
wait "$reinstall"
rc=$?
echo "talvmon.exe -Service exit code: $rc"
[ "$rc" -eq 0 ] || e2e_fail "-Service during a poll pause: exit $rc"
scn_events | grep -q 'has completed the shutdown' || e2e_fail "the shutdown did not end before the reinstall"
scn_wait_state TALVMON RUNNING 60 || e2e_fail "TALVMON was not started again"
[ "$(scn_state MSExchangeSA)" = STOPPED ] || e2e_fail "the shutdown did not finish"

scn_wine sc stop TALVMON >/dev/null || e2e_fail "sc stop TALVMON failed"
scn_wait_state TALVMON STOPPED 30 || e2e_fail "TALVMON did not stop"
e2e_uninstall_talvmon || e2e_fail "could not unregister"
e2e_pass "-Service during a poll pause of a shutdown"
