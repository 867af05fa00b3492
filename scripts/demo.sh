#!/usr/bin/env bash
# Demonstration: TALV Wardstone protecting a simulated Exchange server under
# Wine. Fourteen stand-in Exchange services run, Exchange's paths point at
# drives E: and F:, and one TALV pool backs both. TALVMON is installed and
# started; the pool's free space drops below the early-warning level (an
# early warning, and what "talvmon.exe -Check" tells a monitoring agent),
# then below the threshold, and at the next check the monitor warns and
# shuts Exchange down in order; a stop of TALVMON asked for meanwhile is
# answered at once and completes after the shutdown.
#
#   bash scripts/demo.sh [x64|x86]   (as root on Debian 12: installs what it needs)
#
# x64 (the default) runs the x86-64 talvmon.exe, x86 the 32-bit one.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
arch=${1:-x64}
case $arch in
  x64) build_dir=build/win64 toolchain=mingw-x86_64.cmake ;;
  x86) build_dir=build/win32 toolchain=mingw-i686.cmake ;;
  *) echo "usage: bash scripts/demo.sh [x64|x86]" >&2; exit 2 ;;
esac

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

say "Installing what is missing and building the Windows build ($arch)"
bash scripts/install-deps.sh || exit 1
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
cmake -S . -B "$build_dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$toolchain" >/dev/null || exit 1
cmake --build "$build_dir" -j "$(nproc)" >/dev/null || { echo "build failed"; exit 1; }
build=$top/$build_dir
echo "talvmon.exe: the $arch build ($build_dir/bin/talvmon.exe)"

source tests/e2e/lib/exchange.sh

say "Preparing a simulated Exchange server in a fresh Wine prefix"
scn_begin "$build" || exit 1
scn_install_service zvdriver || exit 1
echo "starting the fourteen Exchange services..."
# Each stand-in takes half a second to stop, so the shutdown can be watched.
for name in "${EXCHANGE_SERVICES[@]}"; do EXCHANGE_BEHAVIOUR[$name]="WaitHint=200 StopDelayMs=500"; done
e2e_exchange_services running || exit 1
scn_set "$SERVICES_KEY\\MSExchangeIS\\ParametersPrivate" 'DB Path' 'E:\exchsrvr\mdbdata\priv1.edb'
scn_set "$SERVICES_KEY\\MSExchangeIS\\ParametersPublic" 'DB Path' 'E:\exchsrvr\mdbdata\pub1.edb'
scn_set "$SERVICES_KEY\\MSExchangeIS\\ParametersSystem" 'DB Log Path' 'F:\exchsrvr\mdblogs'
scn_set "$SERVICES_KEY\\MSExchangeMTA\\Parameters" 'MTA Database Path' 'F:\exchsrvr\mtadata'
# Pool "ExchPool" backs both drives: 2048 x 4096 units of 512 bytes = 4096 MB free.
scn_set "$ZVAPI_KEY\\Pools\\ExchPool" FreeFactorA 2048
scn_set "$ZVAPI_KEY\\Pools\\ExchPool" FreeFactorB 4096
scn_set "$ZVAPI_KEY\\Pools\\ExchPool\\Disks\\ExchData" DriveLetter E
scn_set "$ZVAPI_KEY\\Pools\\ExchPool\\Disks\\ExchLogs" DriveLetter F
echo "Exchange paths on E: and F:, both on TALV pool 'ExchPool' with 4096 MB free"

say "Installing TALVMON with talvmon.exe -Service and starting it (a check every minute, threshold 1024 MB)"
e2e_install_talvmon "$build" service || exit 1
scn_set "$SERVICES_KEY\\TALVMON\\Parameters" FreePoolSpaceThresholdMB 1024
scn_start_service TALVMON RUNNING 60 || exit 1
started=$SECONDS
scn_wait_event 'Service started' 30 || exit 1
echo "TALVMON: $(scn_state TALVMON)"

shown=0
show_new_events() {
  local lines
  mapfile -t lines < <(scn_events)
  while [ "$shown" -lt "${#lines[@]}" ]; do
    printf '  event log: %s\n' "${lines[$shown]}"
    shown=$((shown + 1))
  done
}
show_new_events

# wait_for_event PATTERN: counts down to the next check until an event
# matches.
wait_for_event() {
  local waited=$SECONDS
  while ! scn_events | grep -q "$1"; do
    printf '\r  next check in about %2d s ' $((60 - (SECONDS - started) % 60))
    [ $((SECONDS - waited)) -gt 200 ] && { echo; echo "no check happened"; exit 1; }
    sleep 1
  done
  printf '\r%40s\r' ''
}
# show_check: what a monitoring agent sees.
show_check() {
  local code
  scn_wine cmd /c 'C:\TALV\talvmon.exe -Check' </dev/null 2>/dev/null | tr -d '\r' | sed 's/^/  /'
  code=${PIPESTATUS[0]}
  echo "  (exit code $code)"
}

say "The pool fills: free space drops to 1500 MB, below the early-warning level (2048 MB, twice the threshold)"
scn_set "$ZVAPI_KEY\\Pools\\ExchPool" FreeFactorB 1500
say "Waiting for the next check"
wait_for_event 'below the early-warning level'
show_new_events
say "What a monitoring agent sees: talvmon.exe -Check"
show_check

say "The pool fills up: free space drops to 512 MB, below the threshold"
scn_set "$ZVAPI_KEY\\Pools\\ExchPool" FreeFactorB 512

say "Waiting for the next check"
wait_for_event 'will now stop'

say "Shutdown in progress; TALVMON is asked to stop meanwhile: it answers at once, with how long the step in progress may take, and stops once Exchange is down"
scn_wine sc stop TALVMON >/dev/null
scn_wine sc query TALVMON | tr -d '\r' | grep -E 'STATE|CHECKPOINT|WAIT_HINT' | sed 's/^ */  sc query TALVMON: /'
last=""
while :; do
  show_new_events
  states=""
  for name in "${EXCHANGE_SERVICES[@]}"; do
    st=$(scn_state "$name")
    [ "$st" = STOPPED ] && states+=" ${name#MSExchange}:stopped" || states+=" ${name#MSExchange}:${st,,}"
  done
  if [ "$states" != "$last" ]; then
    echo "  services:$states"
    last=$states
  fi
  scn_events | grep -q 'has completed the shutdown' && break
  sleep 1
done
show_new_events

say "TALVMON stops now that the shutdown has ended"
scn_wait_state TALVMON STOPPED 60
show_new_events
echo "TALVMON: $(scn_state TALVMON)"
say "talvmon.exe -Check with TALVMON stopped"
show_check
say "Reinstalling over the stopped TALVMON, now set to start automatically: talvmon.exe -Service leaves it stopped and says so"
scn_wine "$(scn_winpath "$build/doubles/service_config.exe")" TALVMON 2 >/dev/null
scn_wine 'C:\TALV\talvmon.exe' -Service 2>&1 | sed 's/^/  standard error: /'
show_new_events
echo "TALVMON: $(scn_state TALVMON)"
say "Removing TALVMON: talvmon.exe -UnregServer"
e2e_uninstall_talvmon && echo "TALVMON is no longer installed"
say "Done; the prefix is removed"
