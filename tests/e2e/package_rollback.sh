#!/usr/bin/env bash
# The edges of installation and removal: a first installation that fails
# after "-Service" (a test package with a failing action after it), rolled
# back by the Installer (what Wine leaves is shown below). Then
# the package installed, and "-UnregServer" while another program holds
# TALVMON open: exit 0, identity and event source gone at once, the service
# entry until the holder lets go, and not after.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source "$(dirname "$0")/lib/exchange.sh"

arch=${TALV_ARCH:-x64}
package=$build/package/talvmon-$arch.msi
failing=$build/package/talvmon-$arch-failing.msi
LIBID='{6A1C7E51-3B94-4D0F-9E21-5C8A7D3F0B16}'
SOURCE_KEY="$SERVICES_KEY\\EventLog\\Application\\TALV Wardstone"
folder='Program Files'
[ "$arch" = x86 ] && folder='Program Files (x86)'
exe="C:\\$folder\\TALV Wardstone\\talvmon.exe"
has_key() { scn_reg query "$1" >/dev/null 2>&1; }
ours() {  # the keys of ours that are there
  local key
  for key in "$SERVICES_KEY\\TALVMON" "$APPID_KEY" 'HKCR\AppID\TALVMON.EXE' "HKCR\\TypeLib\\$LIBID" "$SOURCE_KEY"; do
    has_key "$key" && echo "$key"
  done
}
hidden_run() {  # the Installer's actions where no box could wait for ever
  SCN_TIMEOUT=300 scn_wine "$(scn_winpath "$build/doubles/hidden_station.exe")" "$@" 2>&1
}

[ -f "$package" ] && [ -f "$failing" ] || e2e_fail "no packages in $build/package"
scn_begin "$build" || exit 1
scn_install_service QORDAS || exit 1

echo "> msiexec /i $(basename "$failing") /qn, in a hidden window station"
out=$(hidden_run msiexec /i "$(scn_winpath "$failing")" /qn)
code=$(sed -n 's/^hidden_station: exit code //p' <<<"$out" | tr -d '\r')
echo "  exit code ${code:-none}"
case $code in 1603 | 1627) ;; *) e2e_fail "msiexec: exit ${code:-none}, expected 1603 (1627 under Wine)" ;; esac
[ -e "$SCN_PREFIX/drive_c/$folder/TALV Wardstone/talvmon.exe" ] && e2e_fail "talvmon.exe left behind"
# On Windows the roll-back script runs backwards: the roll-back action
# ("-UnregServer") runs before the file is taken away, and nothing of ours is
# left. Wine 8 runs it in the order it was written: the file goes first, the
# action then finds no program (its +msi trace: "execute_command can't find
# executable 2"), and the whole registration stays. So here only that is
# shown; the program's side ("-UnregServer" leaves nothing) is the host
# tests'. Whatever is left must be the whole registration, never half of it.
left=$(ours)
echo "left in the registry by the rolled-back first installation:"
echo "${left:-nothing}"
if [ -n "$left" ]; then
  [ "$(wc -l <<<"$left")" -eq 5 ] || e2e_fail "half a registration left: $left"
  echo "(Wine: the roll-back action ran after the file had gone; see above)"
fi

echo "> msiexec /i $(basename "$package") /qn, in a hidden window station"
out=$(hidden_run msiexec /i "$(scn_winpath "$package")" /qn)
grep -q '^hidden_station: exit code 0' <<<"$out" || e2e_fail "installing the package: $out"
scn_wine_bg "$(scn_winpath "$build/doubles/service_holder.exe")" TALVMON 45
holder=$SCN_BG_PID
sleep 5
start=$SECONDS
out=$(hidden_run "$exe" -UnregServer)
echo "-UnregServer while TALVMON is held open: $(tail -n 1 <<<"$out") after $((SECONDS - start)) s"
grep -q '^hidden_station: exit code 0' <<<"$out" || e2e_fail "-UnregServer with TALVMON held open: $out"
grep -q '^TALVMON is deleted but still held open by another program' <<<"$out" || e2e_fail "not said on standard error: $out"
for key in "$APPID_KEY" 'HKCR\AppID\TALVMON.EXE' "HKCR\\TypeLib\\$LIBID" "$SOURCE_KEY"; do
  has_key "$key" && e2e_fail "$key is still there after -UnregServer"
done
scn_wine sc query TALVMON >/dev/null 2>&1 || e2e_fail "sc query no longer finds TALVMON while it is held"
wait "$holder"
scn_until 30 "TALVMON to go once let go" bash -c "! WINEPREFIX='$SCN_PREFIX' '$SCN_WINE' sc query TALVMON >/dev/null 2>&1" ||
  e2e_fail "TALVMON is still there after the holder let go"
e2e_pass "rolled-back first installation: the whole registration or nothing left; -UnregServer with TALVMON held: exit 0, the entry gone once let go"
