#!/usr/bin/env bash
# A cluster library planted outside the folders an administrator controls
# is never loaded. On an edition without clusapi.dll (Wine's own taken out
# of this prefix's system folders), a double that claims a cluster node lies
# in C:\windows, a folder on the system PATH: with Exchange running and a low
# pool the service takes the stand-alone path (every service stopped in
# order) and the planted double logs no call. Then a double that is no node
# is put in the system folder: "talvmon.exe -Check" loads that one, by its
# full path.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
# Native libraries only: Wine's built-in clusapi.dll never stands in.
export SCN_DLLOVERRIDES='clusapi=n;mscoree=;mshtml=;winemenubuilder.exe='
source "$(dirname "$0")/lib/exchange.sh"
CLUSAPI_KEY='HKLM\Software\TalvTestDoubles\clusapi'

scn_begin "$build" || exit 1
windows=$SCN_PREFIX/drive_c/windows
rm -f "$windows/system32/clusapi.dll" "$windows/syswow64/clusapi.dll"
scn_install_service zvdriver || exit 1
e2e_exchange_services running || exit 1
e2e_exchange_paths
e2e_pools 5
e2e_install_talvmon "$build" service || exit 1
scn_reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH | tr -d '\r' |
  grep -qiE '(^|;| )(%SystemRoot%|C:\\windows);' || e2e_fail "C:\\windows is not on the system PATH"
scn_place_double clusapi.dll "$windows" || exit 1
scn_set "$CLUSAPI_KEY" IsNode 1
scn_set "$CLUSAPI_KEY" ResourcePresent 1

scn_start_service TALVMON RUNNING 60 || e2e_fail "TALVMON did not start"
scn_wait_event 'has completed the shutdown' 150 || e2e_fail "no message 105"
expected=$(mktemp)
e2e_shutdown_events >"$expected"
e2e_expect_events "$expected"
if scn_reg query "$CLUSAPI_KEY\\Calls" >/dev/null 2>&1; then
  e2e_fail "the planted clusapi.dll was called: $(scn_reg query "$CLUSAPI_KEY\\Calls" | tr -d '\r' | tr -s ' \n' ' ')"
fi
[ "$(e2e_stop_order | tr '\n' ' ')" = "${EXCHANGE_SERVICES[*]} " ] ||
  e2e_fail "services stopped: $(e2e_stop_order | tr '\n' ' ')"

# A library in the system folder (the 32-bit one's under WOW64) is the one
# loaded: "-Check" asks for the cluster while Exchange runs and a pool is low.
# A 32-bit program names that folder system32 too (GetSystemDirectoryW; the
# file system redirects it to syswow64), and so does its module's file name.
system=system32
[ "${TALV_ARCH:-x64}" = x86 ] && system=syswow64
scn_place_double clusapi.dll "$windows/$system" || exit 1
scn_set "$CLUSAPI_KEY" IsNode 0
scn_wine sc stop TALVMON >/dev/null
scn_wait_state TALVMON STOPPED || e2e_fail "TALVMON did not stop"
scn_start_service MSExchangeSA || e2e_fail "MSExchangeSA did not start"
check=$(scn_wine 'C:\TALV\talvmon.exe' -Check)  # 2: a pool is low
grep -q 'stop Exchange service by service' <<<"$check" || e2e_fail "-Check did not take the stand-alone path: $check"
from=$(scn_reg query "$CLUSAPI_KEY\\Calls" /v LoadedFrom 2>/dev/null | tr -d '\r' | sed -n 's/.*LoadedFrom *REG_SZ *//p')
[ "${from,,}" = "c:\\windows\\system32\\clusapi.dll" ] || e2e_fail "the cluster library came from '$from'"
e2e_pass "planted on PATH: not loaded, stand-alone shutdown; from the system folder: loaded by full path"
