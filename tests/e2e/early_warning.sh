#!/usr/bin/env bash
# The early warnings of the TALVMON service, driven tick by tick through the
# storage double: PoolLow falls below the early-warning level (108 once,
# however long it stays there), recovers (110 once); the service's state is
# read back from its volatile Status key; "-Check" beside the running
# service answers WARNING with its performance data, and CRITICAL once the
# service is stopped, which deletes the key.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source "$(dirname "$0")/lib/exchange.sh"

scn_begin "$build" || exit 1
scn_install_service zvdriver || exit 1
e2e_exchange_services running || exit 1
e2e_exchange_paths
e2e_pools 2000
e2e_install_talvmon "$build" service || exit 1
STATUS_KEY="$SERVICES_KEY\\TALVMON\\Status"

# pool_infos: the pool information calls the storage double has taken; a
# cycle makes one per letter (three), a check as many.
pool_infos() {
  local v
  v=$(scn_reg query "$ZVAPI_KEY\\Calls" /v PoolInfo 2>/dev/null | tr -d '\r' | awk '/PoolInfo/ { print $NF }')
  printf '%d\n' "${v:-0}"
}
at_least() { [ "$(pool_infos)" -ge "$1" ]; }
# tick FREE_MB: PoolLow gets FREE_MB free, then the next cycle is waited for.
tick() {
  local before
  scn_set "$ZVAPI_KEY\\Pools\\PoolLow" FreeFactorB "$1" || e2e_fail "reg add failed"
  before=$(pool_infos)
  scn_until 150 "a check cycle" at_least $((before + 3)) || e2e_fail "no check cycle"
  # The cycle's events come after its last information call.
  sleep 2
}
# check WANT_CODE: runs "talvmon.exe -Check", shows what it printed; the
# output, carriage returns dropped, stays in $out.
out=$SCN_PREFIX.check
check() {
  local want=$1 code
  SCN_TIMEOUT=120 scn_wine cmd /c 'C:\TALV\talvmon.exe -Check' </dev/null 2>/dev/null | tr -d '\r' >"$out"
  code=${PIPESTATUS[0]}
  echo "--- talvmon.exe -Check (exit $code):"
  cat "$out"
  [ "$code" -eq "$want" ] || e2e_fail "talvmon.exe -Check: exit $code, expected $want"
}

scn_start_service TALVMON RUNNING 60 || e2e_fail "TALVMON did not start"
scn_wait_event 'is watching every Exchange drive' 150 || e2e_fail "no message 106"
watching="information TALV Wardstone is watching every Exchange drive: E: pool 'PoolLow', 2000 MB free; F: pool 'PoolLow', 2000 MB free; G: pool 'PoolHigh', 500000 MB free. Threshold 10 MB, checked every 60 seconds."
level="warning TALV pool 'PoolLow' (E: and F:) has 800 MB free, below the early-warning level of 1024 MB. Microsoft Exchange Server is shut down below 10 MB."
normal="information TALV pool 'PoolLow' (E: and F:) is back to normal: 1200 MB free, above the early-warning level of 1024 MB, and not filling toward the shutdown threshold within 24 hours."
expected=$(mktemp)
printf '%s\n' "information Service started" "$watching" >"$expected"
e2e_expect_events "$expected"

tick 800
echo "$level" >>"$expected"
e2e_expect_events "$expected"
# Still below the level, a little lower: no second 108.
tick 790
e2e_expect_events "$expected"

echo "--- the Status key:"
scn_reg query "$STATUS_KEY" | tr -d '\r' | tee "$SCN_PREFIX.status"
# Wine's reg.exe shows a QWORD's data as "(null)": only its presence and
# type are looked at here; -Check below reads the times themselves.
for value in ServiceStarted LastCycleEnded ShutdownStarted; do
  grep -Eq "^ +$value +REG_QWORD" "$SCN_PREFIX.status" || e2e_fail "Status: no QWORD $value"
done
grep -Eq "^ +WarnPoolSpaceThresholdMB +REG_DWORD +0x400$" "$SCN_PREFIX.status" || e2e_fail "Status: level"
grep -Eq "^ +Pools +REG_BINARY +[0-9A-F]{512}$" "$SCN_PREFIX.status" || e2e_fail "Status: not two pool records"

check 1
[ "$(head -n 1 "$out")" = "TALVMON WARNING - 1 pool(s) below the early-warning level of 1024 MB | 'PoolLow'=790MB;1024:;10:;0; 'PoolHigh'=500000MB;1024:;10:;0;" ] ||
  e2e_fail "-Check's first line: $(head -n 1 "$out")"
grep -qxF "pool 'PoolLow' (E: and F:): 790 MB free, below the early-warning level of 1024 MB" "$out" ||
  e2e_fail "-Check does not name the pool below its level"

# Above the level plus its margin: back to normal, once.
tick 1200
echo "$normal" >>"$expected"
e2e_expect_events "$expected"
tick 1210
e2e_expect_events "$expected"
check 0
[ "$(head -n 1 "$out")" = "TALVMON OK - every Exchange drive is watched, no pool below 10 MB | 'PoolLow'=1210MB;1024:;10:;0; 'PoolHigh'=500000MB;1024:;10:;0;" ] ||
  e2e_fail "-Check's first line: $(head -n 1 "$out")"

scn_wine sc stop TALVMON >/dev/null || e2e_fail "sc stop TALVMON failed"
scn_wait_state TALVMON STOPPED 30 || e2e_fail "TALVMON did not stop"
scn_wait_event 'Service stopped' 30 || e2e_fail "no \"Service stopped\""
echo "information Service stopped" >>"$expected"
! scn_reg query "$STATUS_KEY" >/dev/null 2>&1 || e2e_fail "the Status key outlived the service"
check 2
[ "$(head -n 1 "$out")" = "TALVMON CRITICAL - the TALVMON service is not running: nothing guards Exchange | 'PoolLow'=1210MB;1024:;10:;0; 'PoolHigh'=500000MB;1024:;10:;0;" ] ||
  e2e_fail "-Check's first line: $(head -n 1 "$out")"
e2e_expect_events "$expected"
echo "--- the events:"
scn_events
e2e_pass "early warnings: 108 once at the level, 110 once after recovery; -Check WARNING beside the service, OK, CRITICAL after sc stop"
