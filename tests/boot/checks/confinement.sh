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
