#!/bin/bash
# Boot 1: a mistyped setting in a drop-in, as an operator might write one.
# The unit fails with the "zevo: ..." line naming the setting, is not started
# again in a loop, and the console's socket stays open; once the drop-in is
# gone, a daemon-reload (and whatever else it takes, reported as a note) brings
# the service back.
. "$ZEVO_SHARE/checks/lib.sh"

WINDOW=60
declare -A SETTING=(
  [node-console]="ZEVO_NET_HANDLES=abc"
  [hostwatch]="ZEVO_ALLOW=35,37,38,43,44,47,abc"
)

for u in "${!SETTING[@]}"; do
  mkdir -p "/etc/systemd/system/$u.service.d"
  printf '[Service]\nEnvironment=%s\n' "${SETTING[$u]}" >"/etc/systemd/system/$u.service.d/zz-mistyped.conf"
done
t0=$(now_us)
systemctl daemon-reload
# The operator applies the change.
systemctl restart node-console.service hostwatch.service 2>/dev/null
sleep 3
# A client comes while the console cannot start: it may wait or be refused.
client=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$CONSOLE_PORT/" 2>&1)
note "a client during the mistyped setting: curl says '${client:-nothing}' (status $?)"
while [ $(($(now_us) - t0)) -lt $((WINDOW * 1000000)) ]; do sleep 1; done

fails_with_cause() {  # UNIT
  local key=${SETTING[$1]%%=*} line
  line=$(journal_of "$1" "$t0" | grep '^zevo: ' | grep -F "$key" | head -n 1)
  figure "mistyped_${1}_cause" "${line:-none}"
  [ -n "$line" ] || { echo "no 'zevo: ' line naming $key in the journal; the zevo: lines there:"; journal_of "$1" "$t0" | grep '^zevo: ' | sort | uniq -c | head -n 3; return 1; }
  [ "$(state "$1")" = failed ] || { echo "$1 is not failed: $(unit_line "$1")"; return 1; }
}

no_loop() {  # UNIT
  local n
  n=$(runs "$1" "$t0")
  figure "mistyped_${1}_runs_${WINDOW}s" "$n (zevo lines: $(journal_of "$1" "$t0" | grep -c '^zevo: '), $(unit_line "$1"))"
  [ "$n" -le 3 ] || { echo "$1 ran $n times in ${WINDOW} s"; journal_of "$1" "$t0" | grep -v '^zevo' | tail -n 4; return 1; }
}

socket_open() {
  [ "$(state node-console.socket)" = active ] && listening "$CONSOLE_PORT" && return 0
  echo "node-console.socket: $(unit_line node-console.socket); listening on $CONSOLE_PORT: $(listening "$CONSOLE_PORT" && echo yes || echo no)"
  journalctl -q -u node-console.socket --since "$(since "$t0")" -o cat | tail -n 3
  return 1
}

console_back() {
  local steps="rm drop-in; systemctl daemon-reload"
  rm -f /etc/systemd/system/node-console.service.d/zz-mistyped.conf
  rmdir --ignore-fail-on-non-empty /etc/systemd/system/node-console.service.d
  systemctl daemon-reload
  if ! answers; then
    steps="$steps; systemctl reset-failed node-console.socket node-console.service; systemctl restart node-console.socket"
    systemctl reset-failed node-console.socket node-console.service
    systemctl restart node-console.socket
    if ! answers; then
      echo "not served after: $steps; $(unit_line node-console.socket)"
      return 1
    fi
  fi
  note "node-console after the mistyped setting: served again after: $steps"
}

hostwatch_back() {
  rm -f /etc/systemd/system/hostwatch.service.d/zz-mistyped.conf
  rmdir --ignore-fail-on-non-empty /etc/systemd/system/hostwatch.service.d
  systemctl daemon-reload
  systemctl restart hostwatch
  sleep 3
  [ "$(state hostwatch)" = active ] || { echo "hostwatch: $(unit_line hostwatch)"; return 1; }
}

for u in node-console hostwatch; do
  check "mistyped setting ($u: ${SETTING[$u]}): the unit fails with the zevo: line naming it" fails_with_cause "$u"
  check "mistyped setting ($u): no start loop (at most 3 runs in ${WINDOW} s)" no_loop "$u"
done
check "mistyped setting (node-console): node-console.socket stays open" socket_open
check "mistyped setting removed: the next client is served" console_back
check "mistyped setting removed: hostwatch runs again after daemon-reload and restart" hostwatch_back
