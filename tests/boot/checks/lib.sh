# Helpers of the check jobs that run inside the booted test system (bash, as
# root). Sourced by each job: . "$ZEVO_SHARE/checks/lib.sh".
#
# A job reports on standard output, one line each:
#   CHECK PASS NAME
#   CHECK FAIL NAME
#       what happened (one or more lines, indented by four spaces)
#   FIGURE NAME VALUE          a measured figure (no pass/fail attached)
#   NOTE text                  an observation worth reading in the test's log
# The host (tests/boot/run.py) collects them from every job.
set -uo pipefail
export LC_ALL=C.UTF-8 SYSTEMD_PAGER= SYSTEMD_COLORS=0

SHARE=${ZEVO_SHARE:-/zevo}
CONSOLE_PORT=18714
NGINX_PORT=18780
ASSETS=/usr/share/oruvane/console
# What the host wrote for the checks: expected heads and the package.
EXPECTED=$SHARE/expected

# Figures and notes go straight to the job's output, also from inside a check.
exec 3>&1
figure() { echo "FIGURE $*" >&3; }
note() { echo "NOTE $*" >&3; }

# check NAME COMMAND...: runs COMMAND (usually a function of the job); it passes
# when COMMAND succeeds. What COMMAND prints is the failure's explanation.
check() {
  local name=$1 why rc
  shift
  why=$("$@" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "CHECK PASS $name"
  else
    [ -n "$why" ] || why="status $rc"
    printf 'CHECK FAIL %s\n' "$name"
    printf '%s\n' "$why" | head -n 12 | sed 's/^/    /'
  fi
  return 0
}

# Microseconds since the epoch: journalctl --since @SECONDS.FRACTION takes it.
now_us() { date +%s%6N; }
since() { printf '@%d.%06d' "$(($1 / 1000000))" "$(($1 % 1000000))"; }

# fetch PATH [PORT]: one HTTP/1.1 request on a connection of its own; every
# byte of the answer, as received, on standard output (bash's /dev/tcp: no
# client rewrites anything).
fetch() {
  local path=$1 port=${2:-$CONSOLE_PORT}
  (
    exec 4<>"/dev/tcp/127.0.0.1/$port" || exit 7
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: zevo-boot-check\r\nAccept: */*\r\n\r\n' \
      "$path" >&4
    timeout 30 cat <&4
  )
}

# answers: the console answers a client (any status: whether the answer is
# right is the route checks' business). served: the answer is 200 OK.
status_line() { fetch / 2>/dev/null | head -n 1 | tr -d '\r'; }
answers() { case $(status_line) in "HTTP/1.1 "*) return 0 ;; *) return 1 ;; esac; }
served() { [ "$(status_line)" = "HTTP/1.1 200 OK" ]; }

main_pid() { systemctl show -p MainPID --value "$1"; }
state() { systemctl show -p ActiveState --value "$1"; }
substate() { systemctl show -p SubState --value "$1"; }

# listening PORT: a socket listens on TCP PORT.
listening() { ss -Htln "sport = :$1" | grep -q .; }

# wait_for SECONDS 'SHELL TEXT': evaluates the text every 0.2 s until it
# succeeds (it is evaluated anew each time: write $(...) inside the quotes).
wait_for() {
  local limit=$1 end
  end=$(($(date +%s) + limit))
  until eval "$2"; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# journal_of UNIT SINCE_US: the unit's journal (its programs' lines and what
# systemd said about it) since then, message text only.
journal_of() { journalctl -q --no-pager -u "$1" --since "$(since "$2")" -o cat; }

# runs UNIT SINCE_US: how many runs of the unit's program ended since then, as
# systemd logged them (a failed run: "Main process exited, ..."; a run that
# ended with status 0: "Deactivated successfully").
runs() { journal_of "$1" "$2" | grep -c -E "^$1.service: (Main process exited|Deactivated successfully)" || true; }

# unit_line UNIT: ActiveState/SubState and the result, for failure messages.
unit_line() {
  systemctl show -p ActiveState -p SubState -p Result -p NRestarts -p ExecMainStatus "$1" |
    tr '\n' ' '
}

trigger_hostwatch() { (exec 4<>/dev/tcp/127.0.0.1/18716) 2>/dev/null; }

# The observation document's sequence number.
seq_of() { sed -n 's/.*"sequence":\([0-9]*\).*/\1/p'; }
OBSERVATION=/var/lib/hostwatch/observation.json
