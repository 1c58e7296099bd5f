# Check helpers for the AArch64 full-system suite (busybox sh inside the VM).
#
# Every check prints exactly one result line on the console:
#   VMCHECK PASS <name>
#   VMCHECK FAIL <name> <detail>
# followed, on failure, by the captured output as "  | " lines. run-vm.sh counts
# the result lines. Check names are single words.
#
# Running a program:
#   expect NAME [ASSERTION...] -- CMD [ARG...]
# runs CMD once (stdin /dev/null, stdout and stderr captured, killed after
# $VM_CMD_TIMEOUT seconds) and then tests every assertion:
#   status=N          exit status is N (a program killed by signal S gives 128+S)
#   stdout=TEXT       stdout equals TEXT (trailing line feeds ignored on both sides)
#   stderr=TEXT       the same for stderr
#   stdout-line=LINE  some line of stdout is exactly LINE (may repeat)
#   stderr-line=LINE  some line of stderr is exactly LINE (may repeat)
#   no-stderr-line=LINE  no line of stderr is exactly LINE
#   stdout-has=TEXT   stdout contains TEXT      stderr-has=TEXT   the same for stderr
#   stdout-empty      stdout is empty           stderr-empty      stderr is empty
#   stdout-file=FILE  stdout is byte for byte FILE
# and options:
#   stdin=FILE        feed FILE on stdin        timeout=SECS      other time limit
# Environment for the program goes through env(1):
#   expect trap-sigsys status=120 \
#     stderr-line='ZEVO_TRAP {:kind :signal :signal :SIGSYS}' \
#     -- env ZEVO_ALLOW=35 /zevo/bin/probe
# After expect, $VM_STATUS, $VM_OUT and $VM_ERR (files) hold the last run.
#
# Shorter forms:
#   check NAME CMD...                    CMD exits 0
#   check_sh NAME 'SHELL CODE'           the code exits 0 (run by sh -c)
#
# Programs in the background (servers):
#   bg_start NAME CMD...      start it (stdin /dev/null; output in $VM_TMP/NAME.out/.err)
#   wait_listen PORT [SECS]   wait until some socket listens on TCP PORT (default 10 s)
#   bg_wait NAME [SECS]       wait for it to end; sets VM_STATUS/VM_OUT/VM_ERR;
#                             returns 1 (and kills it) when it is still running
#   bg_stop NAME              kill it if still running and reap it
# Then assert on the finished program with
#   expect_done CHECKNAME NAME [ASSERTION...]   (waits up to $VM_CMD_TIMEOUT s)
# Example:
#   bg_start console env ZEVO_ALLOW=35,43,44,46,47 /zevo/bin/node-console /zevo/files/assets
#   check console-listens wait_listen 18714 20
#   printf 'GET / HTTP/1.1\r\n\r\n' >/tmp/req
#   expect console-index stdout-has='HTTP/1.1 200 OK' stdin=/tmp/req -- nc -w 5 127.0.0.1 18714
#   bg_stop console
#   expect_done console-killed console status=137
#
# End the suite with vm_done: it prints the counts and returns non-zero when a
# check failed or none passed.

VM_PASSED=0
VM_FAILED=0
VM_CMD_TIMEOUT=${VM_CMD_TIMEOUT:-30}
VM_TMP=${VM_TMP:-/tmp/vmcheck}
VM_OUT=$VM_TMP/out
VM_ERR=$VM_TMP/err
VM_STATUS=0
VM_BG_NAMES=
mkdir -p "$VM_TMP"

pass() {
  VM_PASSED=$((VM_PASSED + 1))
  echo "VMCHECK PASS $1"
}

fail() {
  _vm_n=$1
  shift
  VM_FAILED=$((VM_FAILED + 1))
  echo "VMCHECK FAIL $_vm_n $*"
}

# Print the first lines of a captured stream under a failure line.
_vm_show() {
  [ -s "$2" ] || return 0
  echo "  | $1:"
  # awk ends every line, also a last one without a line feed.
  head -n 20 "$2" | awk '{ print "  | " $0 }'
}

# Trailing line feeds dropped, as command substitution does.
_vm_text_eq() {
  [ "$(cat "$1")" = "$2" ]
}

# _vm_assert NAME ASSERTION... : test the assertions against VM_STATUS/OUT/ERR.
_vm_assert() {
  _vm_name=$1
  shift
  _vm_why=
  for _vm_a in "$@"; do
    case $_vm_a in
      status=*)
        [ "$VM_STATUS" = "${_vm_a#status=}" ] ||
          _vm_why="$_vm_why; status $VM_STATUS, expected ${_vm_a#status=}" ;;
      stdout=*)
        _vm_text_eq "$VM_OUT" "${_vm_a#stdout=}" || _vm_why="$_vm_why; stdout differs" ;;
      stderr=*)
        _vm_text_eq "$VM_ERR" "${_vm_a#stderr=}" || _vm_why="$_vm_why; stderr differs" ;;
      stdout-line=*)
        grep -qxF -e "${_vm_a#stdout-line=}" "$VM_OUT" ||
          _vm_why="$_vm_why; no stdout line '${_vm_a#stdout-line=}'" ;;
      stderr-line=*)
        grep -qxF -e "${_vm_a#stderr-line=}" "$VM_ERR" ||
          _vm_why="$_vm_why; no stderr line '${_vm_a#stderr-line=}'" ;;
      no-stderr-line=*)
        ! grep -qxF -e "${_vm_a#no-stderr-line=}" "$VM_ERR" ||
          _vm_why="$_vm_why; unwanted stderr line '${_vm_a#no-stderr-line=}'" ;;
      stdout-has=*)
        grep -qF -e "${_vm_a#stdout-has=}" "$VM_OUT" ||
          _vm_why="$_vm_why; stdout lacks '${_vm_a#stdout-has=}'" ;;
      stderr-has=*)
        grep -qF -e "${_vm_a#stderr-has=}" "$VM_ERR" ||
          _vm_why="$_vm_why; stderr lacks '${_vm_a#stderr-has=}'" ;;
      stdout-empty)
        [ ! -s "$VM_OUT" ] || _vm_why="$_vm_why; stdout not empty" ;;
      stderr-empty)
        [ ! -s "$VM_ERR" ] || _vm_why="$_vm_why; stderr not empty" ;;
      stdout-file=*)
        cmp -s "$VM_OUT" "${_vm_a#stdout-file=}" ||
          _vm_why="$_vm_why; stdout differs from ${_vm_a#stdout-file=}" ;;
      stdin=* | timeout=*) ;;
      *)
        _vm_why="$_vm_why; unknown assertion '$_vm_a'" ;;
    esac
  done
  if [ -z "$_vm_why" ]; then
    pass "$_vm_name"
    return 0
  fi
  fail "$_vm_name" "${_vm_why#; }"
  _vm_show stdout "$VM_OUT"
  _vm_show stderr "$VM_ERR"
  return 1
}

expect() {
  _vm_ename=$1
  shift
  _vm_k=0
  _vm_found=
  _vm_stdin=/dev/null
  _vm_to=$VM_CMD_TIMEOUT
  for _vm_a in "$@"; do
    _vm_k=$((_vm_k + 1))
    case $_vm_a in
      --) _vm_found=1; break ;;
      stdin=*) _vm_stdin=${_vm_a#stdin=} ;;
      timeout=*) _vm_to=${_vm_a#timeout=} ;;
    esac
  done
  if [ -z "$_vm_found" ] || [ "$#" -le "$_vm_k" ]; then
    fail "$_vm_ename" "expect: no command after --"
    return 1
  fi
  : >"$VM_OUT"
  : >"$VM_ERR"
  # timeout(1) execs the program in its own process, so the status is the
  # program's own; a program killed for the time limit ends with 137. The
  # outer subshell takes the shell's own "Killed"-style notices (the exit after
  # the inner one keeps the shell from exec-ing it directly).
  (
    (shift "$_vm_k"; exec timeout -s KILL "$_vm_to" "$@") <"$_vm_stdin" >"$VM_OUT" 2>"$VM_ERR"
    exit $?
  ) 2>/dev/null
  VM_STATUS=$?
  # Keep only the assertions (the words before --): append them, drop the rest.
  _vm_total=$#
  _vm_i=0
  for _vm_a in "$@"; do
    _vm_i=$((_vm_i + 1))
    [ "$_vm_i" -lt "$_vm_k" ] && set -- "$@" "$_vm_a"
  done
  shift "$_vm_total"
  _vm_assert "$_vm_ename" "$@"
}

check() {
  _vm_c=$1
  shift
  expect "$_vm_c" status=0 -- "$@"
}

check_sh() {
  expect "$1" status=0 -- sh -c "$2"
}

# ---------------------------------------------------------------- background
bg_start() {
  _vm_b=$1
  shift
  rm -f "$VM_TMP/$_vm_b.pid" "$VM_TMP/$_vm_b.status" "$VM_TMP/$_vm_b.out" "$VM_TMP/$_vm_b.err"
  (
    "$@" </dev/null >"$VM_TMP/$_vm_b.out" 2>"$VM_TMP/$_vm_b.err" &
    echo $! >"$VM_TMP/$_vm_b.pid.tmp"
    mv "$VM_TMP/$_vm_b.pid.tmp" "$VM_TMP/$_vm_b.pid"
    wait $!
    echo $? >"$VM_TMP/$_vm_b.status.tmp"
    mv "$VM_TMP/$_vm_b.status.tmp" "$VM_TMP/$_vm_b.status"
  ) 2>/dev/null &
  VM_BG_NAMES="$VM_BG_NAMES $_vm_b"
  while [ ! -f "$VM_TMP/$_vm_b.pid" ]; do sleep 0.05; done
}

# _vm_poll TENTHS CMD...: retry CMD every 0.1 s until it succeeds; 1 on time-out.
_vm_poll() {
  _vm_t=$1
  shift
  while ! "$@"; do
    [ "$_vm_t" -gt 0 ] || return 1
    _vm_t=$((_vm_t - 1))
    sleep 0.1
  done
  return 0
}

_vm_listening() {
  # /proc/net/tcp{,6}: local address as HEXIP:HEXPORT, state 0A is LISTEN.
  grep -q ":$1 [0-9A-F]*:0000 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

wait_listen() {
  _vm_p=$(printf '%04X' "$1")
  _vm_poll "$((${2:-10} * 10))" _vm_listening "$_vm_p"
}

_vm_bg_finished() {
  [ -f "$VM_TMP/$1.status" ]
}

_vm_bg_result() {
  VM_STATUS=$(cat "$VM_TMP/$1.status")
  VM_OUT=$VM_TMP/$1.out
  VM_ERR=$VM_TMP/$1.err
}

bg_wait() {
  if _vm_poll "$((${2:-$VM_CMD_TIMEOUT} * 10))" _vm_bg_finished "$1"; then
    _vm_bg_result "$1"
    return 0
  fi
  bg_stop "$1"
  return 1
}

bg_stop() {
  [ -f "$VM_TMP/$1.pid" ] || return 0
  if ! _vm_bg_finished "$1"; then
    kill -KILL "$(cat "$VM_TMP/$1.pid")" 2>/dev/null
    _vm_poll 50 _vm_bg_finished "$1"
  fi
  [ -f "$VM_TMP/$1.status" ] && _vm_bg_result "$1"
  return 0
}

# expect_done NAME BGNAME [ASSERTION...]: wait for a background program to end
# (up to $VM_CMD_TIMEOUT seconds) and test assertions on it.
expect_done() {
  _vm_dn=$1
  _vm_db=$2
  shift 2
  if ! bg_wait "$_vm_db"; then
    VM_OUT=$VM_TMP/$_vm_db.out
    VM_ERR=$VM_TMP/$_vm_db.err
    fail "$_vm_dn" "still running after ${VM_CMD_TIMEOUT}s; killed"
    _vm_show stdout "$VM_OUT"
    _vm_show stderr "$VM_ERR"
    return 1
  fi
  _vm_assert "$_vm_dn" "$@"
}

vm_done() {
  for _vm_b in $VM_BG_NAMES; do bg_stop "$_vm_b"; done
  wait
  echo "VMCHECK-COUNT passed=$VM_PASSED failed=$VM_FAILED"
  [ "$VM_FAILED" -eq 0 ] && [ "$VM_PASSED" -gt 0 ]
}
