#!/bin/bash
# Boot 1: hostwatch's documents reach the journal as they are taken, equal to
# observation.json, and a stop loses none.
. "$ZEVO_SHARE/checks/lib.sh"

run_id() { systemctl show -p InvocationID --value hostwatch; }
# The documents of run $1 in the journal, in order (journalctl -u hostwatch -o cat).
documents() { journalctl -q --no-pager -u hostwatch -o cat | grep -F "\"runId\":\"$1\""; }
file_seq() { seq_of <"$OBSERVATION" 2>/dev/null; }

as_taken() {
  local run seq next doc i
  run=$(run_id)
  [ "$(state hostwatch)" = active ] && [ -n "$run" ] || { echo "hostwatch is not running: $(unit_line hostwatch)"; journalctl -b -u hostwatch -o cat | tail -n 5; return 1; }
  wait_for 30 '[ -s "$OBSERVATION" ]' || { echo "no $OBSERVATION after 30 s: $(unit_line hostwatch)"; journalctl -b -u hostwatch -o cat | tail -n 5; return 1; }
  for i in 1 2 3 4 5; do
    next=$(($(file_seq) + 1))
    trigger_hostwatch
    wait_for 20 '[ "$(file_seq)" -ge "$next" ]' ||
      { echo "observation $next was not written within 20 s of a trigger (file at $(file_seq)): $(unit_line hostwatch)"; journalctl -b -u hostwatch -o cat | tail -n 5; return 1; }
    # The file as it is now (the 15 s timer may have added one more), and its
    # printed copy, in the journal within moments: the same bytes.
    doc=$(cat "$OBSERVATION")
    seq=$(seq_of <<<"$doc")
    wait_for 5 'documents "$run" | grep -q "\"sequence\":$seq,"' ||
      { echo "document $seq of run $run is not in the journal 5 s after it was written"; return 1; }
    [ "$(documents "$run" | grep "\"sequence\":$seq,")" = "$doc" ] ||
      { echo "journal and observation.json differ for document $seq:"; echo "journal: $(documents "$run" | grep "\"sequence\":$seq,")"; echo "file:    $doc"; return 1; }
  done
  # Every document of the run so far, in order, none twice.
  seq=$(file_seq)
  documents "$run" | seq_of | head -n "$seq" >/tmp/seqs
  seq 1 "$seq" | cmp -s - /tmp/seqs ||
    { echo "the run's documents in the journal are not 1..$seq: $(tr '\n' ' ' </tmp/seqs | head -c 300)"; return 1; }
}

stop_loses_none() {
  local run last n
  run=$(run_id)
  [ "$(state hostwatch)" = active ] || { echo "hostwatch is not running: $(unit_line hostwatch)"; return 1; }
  # A flood of triggers, and a stop in the middle of it.
  (for _ in $(seq 1 400); do trigger_hostwatch; done) &
  wait_for 60 '[ "$(file_seq)" -ge 60 ]' || { echo "the flood did not reach 60 observations: file at $(file_seq)"; kill $! 2>/dev/null; return 1; }
  systemctl stop hostwatch
  wait $! 2>/dev/null
  last=$(file_seq)
  journalctl --sync
  sleep 1
  documents "$run" | seq_of >/tmp/seqs
  n=$(wc -l </tmp/seqs)
  seq 1 "$n" | cmp -s - /tmp/seqs || { echo "documents in the journal are not 1..$n in order"; return 1; }
  # Every document before the last one written to the file was printed, at least.
  [ "$n" -ge $((last - 1)) ] ||
    { echo "observation.json holds document $last, the journal only $n documents of the run"; return 1; }
  figure hostwatch_stop_documents "journal=$n file=$last"
}

check "hostwatch: each document reaches the journal as it is taken, the same as observation.json" as_taken
check "hostwatch: a stop in a flood of triggers loses no printed document" stop_loses_none
systemctl start hostwatch
