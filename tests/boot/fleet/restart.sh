#!/bin/bash
# Restarts of the node's forwarder while documents flow lose none. Then the
# collector's file is handed to the host (schema check).
. "$ZEVO_SHARE/checks/lib.sh"
. "$ZEVO_SHARE/fleet/forwardlib.sh"

restarts() {
  local run flood
  run=$(new_run) || return 1
  # 150 observations over about 15 s, and two restarts of the forwarder in them.
  (for _ in $(seq 1 150); do trigger_hostwatch; sleep 0.1; done) &
  flood=$!
  sleep 4
  systemctl restart hostwatch-forward || return 1
  sleep 4
  systemctl restart hostwatch-forward || return 1
  wait "$flood"
  [ "$(state hostwatch-forward)" = active ] || { echo "the forwarder: $(unit_line hostwatch-forward)"; return 1; }
  delivered "$run" forwarder_restarts_150
}

check "forward: two restarts of the node's forwarder while documents flow lose none" restarts
cp "$COLLECTED" "$SHARE/collected.jsonl"

# The daily rotation, forced: the file moves aside and the collector writes the
# next documents to a new one.
rotated() {
  logrotate --force /etc/logrotate.d/hostwatch-collector || return 1
  ls "$COLLECTED"-* >/dev/null 2>&1 || { echo "no rotated file beside $COLLECTED: $(ls /var/log/hostwatch)"; return 1; }
  trigger_hostwatch
  wait_for 60 '[ -s "$COLLECTED" ]' || { echo "no document in the new $COLLECTED within 60 s: $(ls -l /var/log/hostwatch)"; return 1; }
}

check "forward: the collector's file rotated by logrotate, the next documents go to a new one" rotated
