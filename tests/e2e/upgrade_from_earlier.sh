#!/usr/bin/env bash
# The first upgrade every existing installation makes: from an earlier-style
# package (the upgrade code both builds once shared, a ServiceControl row
# that stops TALVMON at its removal), with TALVMON automatic and running and
# its settings set, to this build's package with msiexec /i /qn: exit 0,
# TALVMON running again with its start type and settings; "-Service" said
# that it found an automatic TALVMON stopped (the earlier package's removal
# stopped it), and the package started it afterwards.
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
source "$(dirname "$0")/lib/exchange.sh"

arch=${TALV_ARCH:-x64}
package=$build/package/talvmon-$arch.msi
earlier=$build/package/talvmon-$arch-earlier.msi
PARAMETERS="$SERVICES_KEY\\TALVMON\\Parameters"
folder='Program Files'
[ "$arch" = x86 ] && folder='Program Files (x86)'
start_type() { scn_reg query "$SERVICES_KEY\\TALVMON" /v Start 2>/dev/null | tr -d '\r' | awk '$1 == "Start" { print $3 }'; }

[ -f "$package" ] && [ -f "$earlier" ] || e2e_fail "no packages in $build/package"
scn_begin "$build" || exit 1
scn_install_service QORDAS || exit 1
scn_install_service zvdriver || exit 1
e2e_exchange_services stopped || exit 1

scn_wine msiexec /i "$(scn_winpath "$earlier")" /qn || e2e_fail "installing the earlier-style package"
e2e_guard_as_left "$build" "$folder" 7 321 || e2e_fail "the earlier TALVMON did not start"
before=$(scn_reg query "$PARAMETERS" | tr -d '\r' | grep REG_ | sort)

echo "> msiexec /i $(basename "$package") /qn"
out=$(scn_wine msiexec /i "$(scn_winpath "$package")" /qn 2>&1)
rc=$?
echo "$out"
echo "  exit code $rc"
[ "$rc" -eq 0 ] || e2e_fail "upgrading from the earlier-style package: exit $rc"
scn_wait_state TALVMON RUNNING 30 || e2e_fail "TALVMON is not running after the upgrade"
[ "$(start_type)" = 0x2 ] || e2e_fail "start type after the upgrade: $(start_type)"
after=$(scn_reg query "$PARAMETERS" 2>/dev/null | tr -d '\r' | grep REG_ | sort)
[ "$after" = "$before" ] || e2e_fail "settings after the upgrade: '$after' (expected '$before')"
# Its warning event is not in the log here (a call's record keeps Wine's
# err lines only); its line on standard error reaches msiexec's.
grep -qx 'TALVMON is set to start automatically but is stopped; start it with sc start TALVMON' <<<"$out" ||
  e2e_fail "-Service did not say that it found TALVMON stopped"
scn_until 30 "a second \"Service started\"" \
  bash -c "[ \$(grep -c 'Service started' '$SCN_LOG') -ge 2 ]" || e2e_fail "the upgraded service did not start"
scn_events
echo "> sc query TALVMON"
scn_wine sc query TALVMON | tr -d '\r' | grep -E 'SERVICE_NAME|STATE'
e2e_pass "upgrade from an earlier-style package: exit 0, TALVMON running, automatic, settings kept"
