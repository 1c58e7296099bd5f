#!/bin/bash
# Boot 1: 3000 requests at concurrency 4 across the console's restarts (it
# ends after every 1000 connections; systemd starts it again while the socket
# holds the clients), with none failed. Figures: the restart gap, and the
# clients' p50/p99 beside nginx serving the same files under the same systemd.
. "$ZEVO_SHARE/checks/lib.sh"

REQUESTS=3000
CONCURRENCY=4
work=$(mktemp -d)

ab_field() { sed -n "s/^$1: *\([0-9.]*\).*/\1/p" "$2" | head -n 1; }
ab_pct() { awk -v p="$1%" '$1 == p { print $2; exit }' "$2"; }

siege() {
  local t0 exits gaps
  answers || { echo "the console does not answer before the run: $(unit_line node-console)"; return 1; }
  t0=$(now_us)
  timeout 900 ab -r -q -n "$REQUESTS" -c "$CONCURRENCY" -s 60 "http://127.0.0.1:$CONSOLE_PORT/" \
    >"$work/console.ab" 2>&1
  local rc=$?
  sleep 1
  journalctl -q --no-pager -u node-console --since "$(since "$t0")" -o short-monotonic >"$work/journal"
  # Each end of a run and the next start: the gap in milliseconds.
  gaps=$(awk '
    { t = substr($0, 2, index($0, "]") - 2) + 0 }
    /node-console.service: Deactivated successfully|node-console.service: Main process exited/ { if (end == "") end = t }
    /Started node-console.service/ { if (end != "") { printf "%d\n", (t - end) * 1000; end = "" } }
  ' "$work/journal" | sort -n)
  exits=$(grep -c 'node-console.service: Deactivated successfully' "$work/journal" || true)
  figure console_restarts "$exits"
  if [ -n "$gaps" ]; then
    figure console_restart_gap_ms "min=$(head -n 1 <<<"$gaps") median=$(sed -n "$((($(wc -l <<<"$gaps") + 1) / 2))p" <<<"$gaps") max=$(tail -n 1 <<<"$gaps") n=$(wc -l <<<"$gaps")"
  fi
  figure console_ab "complete=$(ab_field 'Complete requests' "$work/console.ab") failed=$(ab_field 'Failed requests' "$work/console.ab") rps=$(ab_field 'Requests per second' "$work/console.ab") p50_ms=$(ab_pct 50 "$work/console.ab") p99_ms=$(ab_pct 99 "$work/console.ab") max_ms=$(ab_pct 100 "$work/console.ab")"
  local complete failed non2xx
  complete=$(ab_field 'Complete requests' "$work/console.ab")
  failed=$(ab_field 'Failed requests' "$work/console.ab")
  non2xx=$(ab_field 'Non-2xx responses' "$work/console.ab")
  if [ "$rc" -ne 0 ] || [ "$complete" != "$REQUESTS" ] || [ "$failed" != 0 ] || [ -n "$non2xx" ]; then
    echo "ab (status $rc): complete ${complete:-?}, failed ${failed:-?}, non-2xx ${non2xx:-0}"
    grep -E '^(Failed|Non-2xx|   \(Connect|apr_|Total of)' "$work/console.ab"
    tail -n 3 "$work/console.ab"
    grep -v 'Started\|Deactivated\|Scheduled\|Consumed\|Stopped\|Starting' "$work/journal" | tail -n 5
    return 1
  fi
  [ "$exits" -ge 2 ] || { echo "the console ended only $exits times during $REQUESTS requests: the run did not cross its restarts"; return 1; }
  [ "$(systemctl show -p ActiveState --value node-console.socket)" = active ] || { echo "node-console.socket: $(unit_line node-console.socket)"; return 1; }
}

nginx_peer() {
  cat >/etc/nginx/sites-enabled/zevo-peer <<NGINX
# The console's files, served by nginx for the figures beside the console's.
server {
    listen 127.0.0.1:$NGINX_PORT;
    root $ASSETS;
    index index.html;
    access_log off;
}
NGINX
  systemctl reload-or-restart nginx || return 1
  wait_for 20 'listening "$NGINX_PORT"' || { echo "nginx does not listen on $NGINX_PORT"; return 1; }
  timeout 900 ab -r -q -n "$REQUESTS" -c "$CONCURRENCY" -s 60 "http://127.0.0.1:$NGINX_PORT/" \
    >"$work/nginx.ab" 2>&1 || { tail -n 3 "$work/nginx.ab"; return 1; }
  figure nginx_ab "complete=$(ab_field 'Complete requests' "$work/nginx.ab") failed=$(ab_field 'Failed requests' "$work/nginx.ab") rps=$(ab_field 'Requests per second' "$work/nginx.ab") p50_ms=$(ab_pct 50 "$work/nginx.ab") p99_ms=$(ab_pct 99 "$work/nginx.ab") max_ms=$(ab_pct 100 "$work/nginx.ab")"
}

check "siege: $REQUESTS requests at concurrency $CONCURRENCY across console restarts, none failed" siege
# nginx gives figures only: its trouble is a note, not a failed check of ours.
why=$(nginx_peer 2>&1) || note "the nginx peer run failed: $why"
rm -rf "$work"
