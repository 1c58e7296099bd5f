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

# A sender without a certificate of the fleet's CA speaks plain RELP to the
# collector: it is not heard, and its document is not stored.
stranger() {
  local offer msg
  offer=$'relp_version=0\nrelp_software=stranger\ncommands=syslog'
  msg='<14>1 - stranger hostwatch - - - {"schema":"oruvane.node.local-observation.v1","hostLabel":"stranger","runId":"stranger-run"}'
  exec 5<>/dev/tcp/127.0.0.1/2514 || { echo "the collector's port is not open"; return 1; }
  printf '1 open %d %s\n2 syslog %d %s\n' "${#offer}" "$offer" "${#msg}" "$msg" >&5
  timeout 10 cat <&5 >/tmp/stranger.reply
  exec 5<&-
  sleep 3
  figure stranger_reply "$(head -c 120 /tmp/stranger.reply | tr -c '[:print:]' .)"
  ! grep -q '"runId":"stranger-run"' "$COLLECTED" || { echo "the collector stored a document of a sender without a certificate"; return 1; }
  grep -q '^1 rsp [0-9]* 200' /tmp/stranger.reply && { echo "the collector accepted a plain RELP session: $(head -c 120 /tmp/stranger.reply)"; return 1; }
  return 0
}

check "forward: a sender without a certificate of the fleet's CA is not heard" stranger
