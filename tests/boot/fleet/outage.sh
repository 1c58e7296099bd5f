#!/bin/bash
# The collector stopped: 100 observations are taken meanwhile; once it runs
# again every one of them arrives, the same bytes as hostwatch printed.
. "$ZEVO_SHARE/checks/lib.sh"
. "$ZEVO_SHARE/fleet/forwardlib.sh"

outage() {
  local run
  run=$(new_run) || return 1
  systemctl stop hostwatch-collector || return 1
  triggers 100 || return 1
  # The forwarder keeps them (in memory, then on disk) and retries.
  sleep 10
  [ "$(state hostwatch-forward)" = active ] || { echo "the forwarder: $(unit_line hostwatch-forward)"; return 1; }
  figure forwarder_queue_during_outage "$(du -sb /var/lib/hostwatch-forward | cut -f1) bytes in its state directory"
  systemctl start hostwatch-collector || return 1
  delivered "$run" outage_100
}

check "forward: 100 observations taken while the collector was stopped all arrive once it runs again" outage
