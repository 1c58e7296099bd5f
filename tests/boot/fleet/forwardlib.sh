# Helpers of the forwarding checks (sourced after checks/lib.sh).
COLLECTED=/var/log/hostwatch/observations.jsonl

run_id() { systemctl show -p InvocationID --value hostwatch; }
file_seq() { seq_of <"$OBSERVATION" 2>/dev/null || echo 0; }
# The run's documents as hostwatch printed them (its journal), and as the
# collector wrote them.
journal_docs() { journalctl -q --no-pager -u hostwatch -o cat | grep -F "\"runId\":\"$1\""; }
collected_docs() { grep -F "\"runId\":\"$1\"" "$COLLECTED" 2>/dev/null; }
collected_unique() { collected_docs "$1" | hostwatch-dedupe 2>/dev/null | wc -l; }

# new_run: hostwatch started anew; prints the run's id once its first document
# reached the collector (the path works end to end).
new_run() {
  local run
  systemctl restart hostwatch || return 1
  run=$(run_id)
  trigger_hostwatch
  wait_for 120 'collected_docs "$run" | grep -q .' || { echo "no document of run $run reached the collector in 120 s" >&2; return 1; }
  echo "$run"
}

# triggers N: N connections to the trigger port, one observation each; waits
# until hostwatch has taken them.
triggers() {
  local n=$1 want i
  want=$(($(file_seq) + n))
  for i in $(seq 1 "$n"); do trigger_hostwatch; done
  wait_for 120 '[ "$(file_seq)" -ge "$want" ]' || { echo "hostwatch took $(file_seq) of $want observations" >&2; return 1; }
}

# delivered RUN NAME: waits until every document of the run in the journal is
# at the collector, then compares: the same documents byte for byte, after
# repeats are removed with hostwatch-dedupe. Reports the counts as a figure.
delivered() {
  local run=$1 name=$2 sent lines unique summary
  journalctl --sync
  sent=$(journal_docs "$run" | wc -l)
  wait_for 300 '[ "$(collected_unique "$run")" -ge "$sent" ]'
  lines=$(collected_docs "$run" | wc -l)
  summary=$(collected_docs "$run" | hostwatch-dedupe --summary)
  collected_docs "$run" | hostwatch-dedupe 2>/dev/null | sort >/tmp/got
  journal_docs "$run" | sort >/tmp/sent
  unique=$(wc -l </tmp/got)
  figure "$name" "taken=$sent received=$lines repeats=$((lines - unique)) after_dedupe=$unique ($summary)"
  cmp -s /tmp/sent /tmp/got || {
    echo "taken $sent, received $lines, $unique after hostwatch-dedupe; differences (< taken, > received):"
    diff /tmp/sent /tmp/got | grep '^[<>]' | cut -c1-160 | head -n 6
    return 1
  }
}
