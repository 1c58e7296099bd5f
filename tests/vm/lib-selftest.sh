# Checks of the check helpers themselves (lib.sh), run inside the VM like any
# suite:  bash tests/vm/run-vm.sh <any dir> tests/vm/lib-selftest.sh
. /zevo/lib.sh

# Statuses: plain, killed by a signal, killed for the time limit.
expect status-plain status=3 -- sh -c 'exit 3'
expect status-signal status=139 -- sh -c 'kill -SEGV $$'
expect status-timeout status=137 timeout=1 -- sleep 10

# Output assertions; arguments keep their spaces; env passes variables.
expect trap-line status=120 stdout-empty \
  stderr-line='ZEVO_TRAP {:kind :signal :signal :SIGSYS}' \
  no-stderr-line='ZEVO_TRAP {:kind :plain}' \
  -- sh -c 'echo "ZEVO_TRAP {:kind :signal :signal :SIGSYS}" >&2; exit 120'
expect args-kept stdout='a b|c' stderr-empty -- sh -c 'printf "%s|%s\n" "$1" "$2"' x 'a b' c
expect env-passed stdout=35,37 -- env ZEVO_ALLOW=35,37 sh -c 'echo "$ZEVO_ALLOW"'
expect output-has stdout-has='ok :result' stderr-has='warn' \
  -- sh -c 'echo "{:status ok :result 7"; echo "a warn b" >&2'
printf 'line one\nline two\n\001\377' >/tmp/selftest-in
expect stdin-file stdout-file=/tmp/selftest-in stdin=/tmp/selftest-in -- cat
expect stderr-line status=1 stderr-line='x y' -- sh -c 'echo "x y" >&2; exit 1'
expect stdout-line stdout-line='second' -- sh -c 'echo first; echo second'
check short-check true
check_sh short-check-sh 'test "$(echo a)" = a'

# A failing assertion prints one FAIL line with the reason and the output, and
# returns non-zero; an expect without a command fails.
out=$(expect inner status=1 stderr-line=gone -- sh -c 'echo visible >&2'; echo "rc=$?")
case $out in
  "VMCHECK FAIL inner status 0, expected 1; no stderr line 'gone'"*"  | visible"*"rc=1") pass fail-reported ;;
  *) fail fail-reported "got: $(echo "$out" | tr '\n' '/')" ;;
esac
out=$(expect inner5 status=1 -- printf 'no line feed'; echo "rc=$?")
case $out in
  *"  | no line feed
rc=1") pass fail-output-ends-line ;;
  *) fail fail-output-ends-line "got: $(echo "$out" | tr '\n' '/')" ;;
esac
out=$(expect inner2 status=0 --; echo "rc=$?")
case $out in
  "VMCHECK FAIL inner2 expect: no command after --"*"rc=1") pass fail-no-command ;;
  *) fail fail-no-command "got: $(echo "$out" | tr '\n' '/')" ;;
esac
out=$(expect inner3 bogus -- true; echo "rc=$?")
case $out in
  "VMCHECK FAIL inner3 unknown assertion 'bogus'"*"rc=1") pass fail-unknown-assertion ;;
  *) fail fail-unknown-assertion "got: $(echo "$out" | tr '\n' '/')" ;;
esac

# Background programs: one that ends by itself, one that must be stopped.
bg_start self-ending sh -c 'sleep 0.3; echo done; echo err >&2; exit 5'
expect_done bg-ends self-ending status=5 stdout=done stderr=err
bg_start forever sleep 100
bg_stop forever
expect_done bg-stopped forever status=137
out=$(VM_CMD_TIMEOUT=1; bg_start slow sleep 100; expect_done inner4 slow; echo "rc=$?")
case $out in
  "VMCHECK FAIL inner4 still running after 1s; killed"*"rc=1") pass bg-time-limit ;;
  *) fail bg-time-limit "got: $(echo "$out" | tr '\n' '/')" ;;
esac
if wait_listen 18798 1; then fail wait-listen-none "port 18798 reported listening"; else pass wait-listen-none; fi

vm_done
