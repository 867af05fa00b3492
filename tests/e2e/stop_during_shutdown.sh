#!/usr/bin/env bash
# A stop request for TALVMON while it is shutting Exchange down takes effect
# after the shutdown: stop pending at once with check point 1 and a wait hint
# covering the rest of the poll pause it lands in, reported again with a
# rising check point while the Exchange services are being stopped, then
# 105, then stopped.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source "$(dirname "$0")/lib/exchange.sh"

# Its first poll pause is its 15 s hint: the stop lands inside it.
e2e_shutdown_under_way "$build" "WaitHint=15000 StopDelayMs=20000"
scn_wine sc stop TALVMON >/dev/null || e2e_fail "sc stop TALVMON failed"
[ "$(scn_state TALVMON)" = STOP_PENDING ] || e2e_fail "TALVMON is $(scn_state TALVMON), not STOP_PENDING"
scn_events | grep -q 'has completed the shutdown' && e2e_fail "the shutdown ended before the stop request"

# "STATE CHECKPOINT WAIT_HINT" of TALVMON (sc prints the numbers in hex).
progress() {
  local state cp hint
  read -r state cp hint < <(scn_wine sc query TALVMON 2>/dev/null | tr -d '\r' |
    awk '/STATE/ { s = $NF } /CHECKPOINT/ { c = $NF } /WAIT_HINT/ { w = $NF } END { print s, c, w }')
  printf '%s %d %d\n' "$state" "${cp:-0}" "${hint:-0}"
}
# Sampled about twice a second while MSExchangeFB takes its 20 s to stop.
samples=()
for _ in $(seq 1 180); do
  samples+=("$(progress)")
  [[ ${samples[-1]} == STOP_PENDING* ]] || break
  scn_events | grep -q 'has completed the shutdown' && break
  sleep 0.5
done
echo "sc query TALVMON while stopping (state, check point, wait hint in ms):"
printf '  %s\n' "${samples[@]}" | uniq -c
first=${samples[0]} last=""
for s in "${samples[@]}"; do [[ $s == STOP_PENDING* ]] && last=$s; done
read -r _ cp0 hint0 <<<"$first"
# Answered at once: check point 1 and a hint beyond the 10 s margin (what
# remains of the 15 s pause is added to it).
[ "${cp0:-0}" -ge 1 ] || e2e_fail "the stop's first report has check point ${cp0:-0} ($first)"
[ "${hint0:-0}" -gt 10000 ] || e2e_fail "the stop's first report has wait hint ${hint0:-0} ($first)"
read -r _ cp1 hint1 <<<"$last"
[ "${cp1:-0}" -gt "${cp0:-0}" ] || e2e_fail "the check point did not rise ($first ... $last)"
[ "${hint1:-0}" -gt 0 ] || e2e_fail "no wait hint while stopping ($last)"
prev=-1
for s in "${samples[@]}"; do
  [[ $s == STOP_PENDING* ]] || continue
  read -r _ cp _ <<<"$s"
  [ "$cp" -ge "$prev" ] || e2e_fail "the check point fell: $cp after $prev"
  prev=$cp
done

scn_wait_event 'has completed the shutdown' 60 || e2e_fail "no message 105"
scn_wait_state TALVMON STOPPED 30 || e2e_fail "TALVMON did not stop"
echo "  then: $(progress)"
scn_wait_event 'Service stopped' 30 || e2e_fail "no \"Service stopped\""
last2=$(scn_events | tail -n 2 | tr '\n' '|')
[ "$last2" = "information TALV Wardstone has completed the shutdown of Microsoft Exchange.|information Service stopped|" ] ||
  e2e_fail "last events: $last2"
[ "$(scn_state MSExchangeSA)" = STOPPED ] || e2e_fail "the shutdown did not finish"
e2e_pass "stop during a slow shutdown"
