#!/usr/bin/env bash
# A TALVMON that does not stop in time (stop-pending for a minute, its check
# point never rising, its wait hint 3 s), as an installation meets it on a
# server: "-Service" and the package, each run in a window station nobody
# sees (as the Installer's custom actions run as LocalSystem), show no
# message box, end within a bound and fail, and leave the old service, its
# configuration and its settings as they were. Then the package installed,
# and its removal over such a TALVMON: it fails and leaves the product.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source "$(dirname "$0")/lib/exchange.sh"

arch=${TALV_ARCH:-x64}
package=$build/package/talvmon-$arch.msi
PARAMS="$SERVICES_KEY\\TALVMON\\Parameters"
snapshot() {  # the service's entry (but its state) and its settings
  scn_reg query "$SERVICES_KEY\\TALVMON" /s 2>/dev/null | tr -d '\r' | grep REG_ | sort
}
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
[ "$arch" = x86 ] && uninstall='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
products() { scn_reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | grep -c 'DisplayName    REG_SZ    TALV Wardstone'; }

scn_begin "$build" || exit 1
scn_install_service QORDAS || exit 1
scn_install_service TALVMON StopDelayMs=60000 WaitHint=3000 || exit 1
scn_set "$PARAMS" FreePoolSpaceThresholdMB 12
scn_set "$PARAMS" Note 'kept as it was' REG_EXPAND_SZ
scn_start_service TALVMON RUNNING 60 || e2e_fail "the stand-in TALVMON did not start"
before=$(snapshot)
grep -q fake_service.exe <<<"$before" || e2e_fail "no stand-in image path: $before"

mkdir -p "$SCN_PREFIX/drive_c/TALV"
cp "$build/bin/talvmon.exe" "$SCN_PREFIX/drive_c/TALV/" || exit 1
start=$SECONDS
hidden_run() {
  SCN_TIMEOUT=${timeout:-300} scn_wine "$(scn_winpath "$build/doubles/hidden_station.exe")" "$@" 2>&1
}
out=$(timeout=120 hidden_run 'C:\TALV\talvmon.exe' -Service)
rc=$?
echo "-Service in a hidden window station: exit $rc (low byte) after $((SECONDS - start)) s"
[ "$rc" -eq 124 ] && e2e_fail "-Service did not end within 120 s"
[ "$rc" -ne 0 ] || e2e_fail "-Service over a TALVMON that does not stop exited 0"
grep -q '^Service did not stop in time: it stops when its shutdown of Exchange has ended' <<<"$out" || e2e_fail "no message on standard error: $out"
# The call's record in the scenario's log keeps Wine's err lines, the event among them.
grep -q 'err:eventlog:ReportEventW L"Service did not stop in time: it stops when' "$SCN_LOG" ||
  e2e_fail "no error event: $out"
[ "$(snapshot)" = "$before" ] || e2e_fail "the old service changed: $(diff <(echo "$before") <(snapshot))"

start=$SECONDS
echo "> msiexec /i $(basename "$package") /qn, in a hidden window station"
out=$(hidden_run msiexec /i "$(scn_winpath "$package")" /qn)
rc=$?
took=$((SECONDS - start))
echo "$out"
code=$(sed -n 's/^hidden_station: exit code //p' <<<"$out" | tr -d '\r')
echo "  exit code ${code:-none} after $took s"
[ "$rc" -eq 124 ] && e2e_fail "msiexec did not end within 300 s"
# Windows ends an installation whose custom action failed with 1603; Wine's
# msiexec answers 1627 (ERROR_FUNCTION_FAILED) for the same failure.
case $code in 1603 | 1627) ;; *) e2e_fail "msiexec: exit ${code:-$rc}, expected 1603 (1627 under Wine)" ;; esac
grep -q '^Service did not stop in time: it stops when its shutdown of Exchange has ended' <<<"$out" || e2e_fail "the package's -Service did not fail on the stop"
[ "$(snapshot)" = "$before" ] || e2e_fail "the old service changed: $(diff <(echo "$before") <(snapshot))"
scn_wine sc query TALVMON >/dev/null 2>&1 || e2e_fail "the old service is gone"
[ "$(products)" -eq 0 ] || e2e_fail "the failed package is still listed as installed"
folder='Program Files'
[ "$arch" = x86 ] && folder='Program Files (x86)'
[ -e "$SCN_PREFIX/drive_c/$folder/TALV Wardstone/talvmon.exe" ] && e2e_fail "talvmon.exe left behind"
has_key() { scn_reg query "$1" >/dev/null 2>&1; }
has_key "$APPID_KEY" && e2e_fail "the identity was left behind"
echo "left installed:"
snapshot

# The package installed once the old service has stopped (changed in place:
# it keeps its settings), then a TALVMON that does not stop in time again,
# through an administrator's tool: the removal fails and leaves everything.
scn_wait_state TALVMON STOPPED 90 || e2e_fail "the stand-in did not stop after its minute"
out=$(hidden_run msiexec /i "$(scn_winpath "$package")" /qn)
grep -q '^hidden_station: exit code 0' <<<"$out" || e2e_fail "installing over the stopped service: $out"
[ "$(products)" -eq 1 ] || e2e_fail "the package is not listed as installed"
scn_wine "$(scn_winpath "$build/doubles/service_config.exe")" TALVMON 0xFFFFFFFF \
  "$(scn_winpath "$build/doubles/fake_service.exe")" || e2e_fail "could not point TALVMON at the stand-in"
scn_start_service TALVMON RUNNING 60 || e2e_fail "the stand-in TALVMON did not start again"
installed=$(snapshot)
start=$SECONDS
echo "> msiexec /x $(basename "$package") /qn, in a hidden window station"
out=$(hidden_run msiexec /x "$(scn_winpath "$package")" /qn)
echo "$out"
code=$(sed -n 's/^hidden_station: exit code //p' <<<"$out" | tr -d '\r')
echo "  exit code ${code:-none} after $((SECONDS - start)) s"
case $code in 1603 | 1627) ;; *) e2e_fail "msiexec /x: exit ${code:-none}, expected 1603 (1627 under Wine)" ;; esac
grep -q '^Service did not stop in time: it stops when its shutdown of Exchange has ended' <<<"$out" || e2e_fail "the package's -UnregServer did not fail on the stop"
[ "$(snapshot)" = "$installed" ] || e2e_fail "the service changed: $(diff <(echo "$installed") <(snapshot))"
has_key "$APPID_KEY" || e2e_fail "the failed removal took the identity away"
[ -e "$SCN_PREFIX/drive_c/$folder/TALV Wardstone/talvmon.exe" ] || e2e_fail "the failed removal took talvmon.exe away"
# Windows' rollback of the removal lists the product again; Wine's leaves it
# out of the Uninstall key, although msiexec still knows it (another /x runs
# its removal again): only shown here, not tested.
echo "products listed under Uninstall after the failed removal: $(products)"

e2e_pass "installing over a TALVMON that does not stop: no box, failed in ${took} s, old service kept; removal over it failed and kept service, identity and file"
