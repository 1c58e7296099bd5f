#!/bin/bash
# Boot 1: the confinement in force in the running services, systemd's own
# assessment of the units, and how long a stop takes.
. "$ZEVO_SHARE/checks/lib.sh"

confined() {  # UNIT
  local unit=$1 pid status field want bad=0
  # The console runs once a client came (or since enable --now).
  [ "$unit" = node-console.service ] && answers
  pid=$(main_pid "$unit")
  [ -n "$pid" ] && [ "$pid" != 0 ] || { echo "$unit has no main process: $(unit_line "$unit")"; return 1; }
  status=$(cat "/proc/$pid/status") || { echo "cannot read /proc/$pid/status"; return 1; }
  for want in "Seccomp:	2" "NoNewPrivs:	1" "CapInh:	0000000000000000" "CapPrm:	0000000000000000" \
              "CapEff:	0000000000000000" "CapBnd:	0000000000000000" "CapAmb:	0000000000000000"; do
    field=${want%%:*}
    if ! grep -qx "$want" <<<"$status"; then
      echo "$unit (pid $pid): $(grep "^$field:" <<<"$status" | tr '\t' ' '), expected ${want/	/ }"
      bad=1
    fi
  done
  [ "$bad" = 0 ] && figure "${unit%.service}_status" "$(grep -E '^(Seccomp|NoNewPrivs|CapEff|CapBnd):' <<<"$status" | tr '\t\n' '  ')"
  return "$bad"
}

exposure() {  # UNIT
  local out level
  out=$(systemd-analyze security --no-pager "$1" 2>&1)
  level=$(sed -n "s/.*Overall exposure level for $1: \([0-9.]*\).*/\1/p" <<<"$out")
  [ -n "$level" ] || { echo "no exposure level in systemd-analyze security's output:"; tail -n 3 <<<"$out"; return 1; }
  figure "exposure_${1%.service}" "$level"
  awk -v l="$level" 'BEGIN { exit !(l <= 1.3) }' || { echo "exposure $level is above 1.3"; return 1; }
}

stops_quickly() {  # UNIT
  local unit=$1 t0 t1 ms
  systemctl start "$unit"
  [ "$unit" = node-console.service ] && answers
  wait_for 20 '[ "$(state "$unit")" = active ]' || { echo "$unit is not running before the stop: $(unit_line "$unit")"; return 1; }
  t0=$(now_us)
  timeout 60 systemctl stop "$unit" || { echo "systemctl stop $unit failed or took 60 s"; return 1; }
  t1=$(now_us)
  ms=$(((t1 - t0) / 1000))
  figure "stop_ms_${unit%.service}" "$ms"
  [ "$ms" -lt 5000 ] || { echo "systemctl stop $unit took $ms ms: $(journalctl -b -u "$unit" -o cat | tail -n 3)"; return 1; }
  systemctl start "$unit"
}

for u in node-console.service hostwatch.service; do
  check "confinement: $u runs with Seccomp 2, NoNewPrivs 1 and no capabilities" confined "$u"
done
for u in node-console.service hostwatch.service; do
  check "security: systemd-analyze security $u is at most 1.3" exposure "$u"
done
for u in node-console.service hostwatch.service; do
  check "stop: systemctl stop $u ends within 5 s" stops_quickly "$u"
done

# The operator's tools, as deploy/README.md writes them: --version, the check in
# each unit's own sandbox (systemd-run with the unit's settings), and the reload.
version_of() {  # PROGRAM
  local got want
  want="$1 $(dpkg-query -W -f='${Version}' zevo)"
  got=$("/usr/bin/$1" --version) || { echo "$1 --version failed: $got"; return 1; }
  [ "$got" = "$want" ] || { echo "$1 --version says '$got', expected '$want'"; return 1; }
}

console_checks() {
  local out
  out=$(systemd-run --wait --pipe --quiet -p DynamicUser=yes \
    -p BindReadOnlyPaths=/usr/share/oruvane/console/runtime/src:/runtime/src \
    -p "Environment=$(systemctl show -p Environment --value node-console.service)" \
    /usr/bin/node-console --check /usr/share/oruvane/console 2>&1) || { echo "the check failed: $out"; return 1; }
  [ -z "$out" ] || { echo "the check said: $out"; return 1; }
  # A mistake is found and named, every one.
  out=$(systemd-run --wait --pipe --quiet -p DynamicUser=yes \
    -p "Environment=$(systemctl show -p Environment --value node-console.service)" \
    -p "Environment=ZEVO_NET_HANDLES=abc ZEVO_CAP_RESOURCE_43=0.0.0.0:1" \
    /usr/bin/node-console --check /usr/share/oruvane/console 2>&1) && { echo "a bad check passed: $out"; return 1; }
  grep -q 'zevo: ZEVO_NET_HANDLES "abc"' <<<"$out" && grep -q 'did you mean ZEVO_CAP_RESOURCES_43' <<<"$out" ||
    { echo "the check's lines: $out"; return 1; }
}

hostwatch_checks() {
  local out
  out=$(systemd-run --wait --pipe --quiet -p DynamicUser=yes -p StateDirectory=hostwatch \
    -p "Environment=$(systemctl show -p Environment --value hostwatch.service)" \
    /usr/bin/hostwatch --check node-1 run-1 /var/lib/hostwatch 2>&1) || { echo "the check failed: $out"; return 1; }
  [ -z "$out" ] || { echo "the check said: $out"; return 1; }
}

reloads() {  # UNIT
  local unit=$1 before after
  [ "$unit" = node-console.service ] && answers
  wait_for 20 '[ "$(state "$unit")" = active ]' || { echo "$unit is not running: $(unit_line "$unit")"; return 1; }
  before=$(main_pid "$unit")
  systemctl reload "$unit" || { echo "systemctl reload $unit failed"; return 1; }
  # The run ends with status 0 and the unit starts it again (hostwatch after RestartSec=).
  [ "$unit" = node-console.service ] && { sleep 1; answers || { echo "no answer after the reload"; return 1; }; }
  wait_for 40 '[ "$(state "$unit")" = active ] && [ "$(main_pid "$unit")" != "$before" ] && [ "$(main_pid "$unit")" != 0 ]' ||
    { echo "$unit not running again after the reload: $(unit_line "$unit")"; return 1; }
}

for p in node-console hostwatch; do
  check "tools: $p --version names the program and the package's version" version_of "$p"
done
check "tools: node-console --check in the unit's sandbox passes, and names every mistake" console_checks
check "tools: hostwatch --check in the unit's sandbox passes" hostwatch_checks
for u in node-console.service hostwatch.service; do
  check "reload: systemctl reload $u ends the run with status 0 and it runs again" reloads "$u"
done
