#!/bin/bash
# Boot 2 (the same disk, booted again): the enabled units come up by themselves.
. "$ZEVO_SHARE/checks/lib.sh"

came_up() {
  local u
  for u in node-console.socket hostwatch.service; do
    wait_for 60 '[ "$(state "$u")" = active ]' ||
      { echo "$u after the reboot: $(unit_line "$u")"; journalctl -b -u "$u" -o cat | tail -n 5; return 1; }
  done
  listening "$CONSOLE_PORT" || { echo "nothing listens on $CONSOLE_PORT"; return 1; }
  answers || { echo "the console does not answer a client: $(unit_line node-console)"; journalctl -b -u node-console -o cat | tail -n 5; return 1; }
  wait_for 30 '[ -s "$OBSERVATION" ]' || { echo "no observation"; return 1; }
  local run
  run=$(systemctl show -p InvocationID --value hostwatch)
  trigger_hostwatch
  wait_for 20 'journalctl -q -u hostwatch -o cat | grep -qF "\"runId\":\"$run\""' ||
    { echo "no document of the run $run in the journal: $(unit_line hostwatch)"; journalctl -b -u hostwatch -o cat | tail -n 5; return 1; }
}

check "reboot: node-console.socket and hostwatch come up again, a client is served" came_up
