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
