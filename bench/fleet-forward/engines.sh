#!/bin/bash
# Guest side of bench/fleet-forward/measure.py: the same measurements for each
# forwarding engine on one booted node, where the fleet playbook has already
# installed the package, the rsyslog forwarder (hostwatch-forward) and the
# rsyslog collector (hostwatch-collector). ENGINES (set by the host) lists the
# engines to measure, in order: rsyslog, journal (systemd-journal-upload to
# systemd-journal-remote, set up here).
#
# Per engine, each with a fresh hostwatch run:
#   cost       1000 observations as fast as the trigger port takes them: CPU
#              time of the collector and of the forwarder (the units' cgroup
#              counters), the collector's disk growth, per document
#   outage     collector stopped, 100 observations, collector started: taken,
#              received, repeats, missing after 300 s
#   restart    150 observations over ~15 s, the forwarder restarted twice
#   kill       the same with the forwarder killed (SIGKILL) once
. "$ZEVO_SHARE/checks/lib.sh"
. "$ZEVO_SHARE/fleet/forwardlib.sh"

REMOTE_DIR=/var/log/journal/remote

# ---- the engines: start/stop and what arrived -------------------------------------------------

setup_journal() {
  # Node: upload the whole journal (journal-upload has no filter) from the
  # saved cursor. Collector: journal-remote on its socket, plain HTTP.
  systemctl disable --now hostwatch-forward hostwatch-collector >/dev/null 2>&1
  mkdir -p /etc/systemd/journal-upload.conf.d /etc/systemd/system/systemd-journal-remote.service.d
  printf '[Upload]\nURL=http://127.0.0.1:19532\n' >/etc/systemd/journal-upload.conf.d/bench.conf
  printf '[Service]\nExecStart=\nExecStart=/lib/systemd/systemd-journal-remote --listen-http=-3 --output=%s/\n' \
    "$REMOTE_DIR" >/etc/systemd/system/systemd-journal-remote.service.d/bench.conf
  systemctl daemon-reload
  systemctl enable --now systemd-journal-remote.socket >/dev/null 2>&1
  systemctl start systemd-journal-remote.service
  systemctl enable --now systemd-journal-upload.service >/dev/null 2>&1
}

case_engine() {
  case $1 in
    rsyslog) FWD=hostwatch-forward; COL=hostwatch-collector
      collected_docs() { grep -F "\"runId\":\"$1\"" "$COLLECTED" 2>/dev/null; }
      col_bytes() { du -sb /var/log/hostwatch | cut -f1; } ;;
    journal) FWD=systemd-journal-upload; COL=systemd-journal-remote
      collected_docs() { journalctl -q --no-pager -D "$REMOTE_DIR" _SYSTEMD_UNIT=hostwatch.service -o cat 2>/dev/null |
                           grep -F "\"runId\":\"$1\""; }
      col_bytes() { du -sb "$REMOTE_DIR" | cut -f1; } ;;
  esac
}
col_start() { if [ "$COL" = systemd-journal-remote ]; then systemctl start systemd-journal-remote.socket; fi; systemctl start "$COL"; }
col_stop() { if [ "$COL" = systemd-journal-remote ]; then systemctl stop systemd-journal-remote.socket; fi; systemctl stop "$COL"; }
cpu_ns() { systemctl show -p CPUUsageNSec --value "$1"; }
rss_kib() { local p; p=$(main_pid "$1"); awk '/^VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0; }

# counts RUN NAME: like delivered (forwardlib.sh) but never fails: waits up to
# 300 s, then reports what arrived.
counts() {
  local run=$1 name=$2 sent lines unique
  journalctl --sync
  sent=$(journal_docs "$run" | wc -l)
  wait_for 300 '[ "$(collected_docs "$run" | hostwatch-dedupe 2>/dev/null | wc -l)" -ge "$sent" ]'
  lines=$(collected_docs "$run" | wc -l)
  unique=$(collected_docs "$run" | hostwatch-dedupe 2>/dev/null | wc -l)
  figure "${ENGINE}_$name" "taken=$sent received=$lines repeats=$((lines - unique)) missing=$((sent - unique))"
}

measure_cost() {
  local run c0 f0 b0 t0 c1 f1 b1 t1 n
  run=$(new_run) || return 1
  c0=$(cpu_ns "$COL"); f0=$(cpu_ns "$FWD"); b0=$(col_bytes); t0=$(date +%s%N)
  triggers 1000 || return 1
  n=$(journal_docs "$run" | wc -l)
  wait_for 600 '[ "$(collected_docs "$run" | wc -l)" -ge "$n" ]'
  sleep 5   # the collector's last writes
  c1=$(cpu_ns "$COL"); f1=$(cpu_ns "$FWD"); b1=$(col_bytes); t1=$(date +%s%N)
  figure "${ENGINE}_cost_1000" "documents=$n wall_s=$(((t1 - t0) / 1000000000)) collector_cpu_us_per_doc=$(((c1 - c0) / n / 1000)) forwarder_cpu_us_per_doc=$(((f1 - f0) / n / 1000)) collector_disk_bytes_per_doc=$(((b1 - b0) / n)) collector_rss_kib=$(rss_kib "$COL") forwarder_rss_kib=$(rss_kib "$FWD")"
  figure "${ENGINE}_document_bytes" "$(journal_docs "$run" | awk '{ s += length($0) + 1 } END { printf "%.0f", s / NR }')"
}

measure_outage() {
  local run
  run=$(new_run) || return 1
  col_stop
  triggers 100 || return 1
  sleep 20
  figure "${ENGINE}_forwarder_during_outage" "$(unit_line "$FWD")"
  col_start
  sleep 5
  # journal-upload may have given up during the outage: say so, and restart it
  # as an operator would have to.
  if [ "$(state "$FWD")" != active ]; then
    figure "${ENGINE}_forwarder_after_outage" "not running: $(unit_line "$FWD")"
  fi
  counts "$run" outage_100
  if [ "$(state "$FWD")" != active ]; then
    systemctl reset-failed "$FWD"; systemctl start "$FWD"
    counts "$run" outage_100_after_forwarder_restarted_by_hand
  fi
}

flood() { (for _ in $(seq 1 150); do trigger_hostwatch; sleep 0.1; done) & }

measure_restart() {
  local run
  run=$(new_run) || return 1
  flood; sleep 4; systemctl restart "$FWD"; sleep 4; systemctl restart "$FWD"; wait
  counts "$run" forwarder_restarts
}

measure_kill() {
  local run
  run=$(new_run) || return 1
  flood; sleep 5; systemctl kill -s KILL "$FWD"; wait
  sleep 10
  [ "$(state "$FWD")" = active ] || { systemctl reset-failed "$FWD"; systemctl start "$FWD"; }
  counts "$run" forwarder_killed
}

for ENGINE in $ENGINES; do
  [ "$ENGINE" = journal ] && setup_journal
  case_engine "$ENGINE"
  note "engine $ENGINE: forwarder $FWD, collector $COL"
  check "$ENGINE: cost" measure_cost
  check "$ENGINE: outage" measure_outage
  check "$ENGINE: forwarder restarts" measure_restart
  check "$ENGINE: forwarder killed" measure_kill
done
