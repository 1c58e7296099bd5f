#!/usr/bin/env bash
# The main job with the bundled demo configuration: node-console serving the
# demo console on port 18714 and hostwatch observing this machine, side by
# side, with their units' settings, until Ctrl-C (or DEMO_SECONDS seconds,
# when set). Both are stopped cleanly at the end.
#
# The demo checks that both came up: the console must serve this repository's
# index.html on 127.0.0.1:18714 (not some other program on the port) and
# hostwatch must write its first observation. If either does not, or ends
# while the demo runs, the demo stops the other, shows why (the services run
# with ZEVO_EXPLAIN=1: a "zevo: ..." line names the cause) and where the logs
# are, and exits with status 1.
#
# No root is needed where the kernel allows user namespaces: the console's
# /runtime/src is made in a private root (deploy/run-console-demo.sh).
#
# usage: scripts/run-demo.sh [BUILD_DIR]
#   DEMO_DIR: where the logs and observations go (default BUILD_DIR/demo).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd -P)
version=$(cat "$repo/VERSION")
arch=$(uname -m)
echo "demo: zevo $version ($arch): starting node-console (port 18714) and hostwatch (port 18716)"

build=$(cd "${1:-$repo/build}" && pwd -P)
bin=$build/$arch/bin
demo=${DEMO_DIR:-$build/demo}
out=$demo/observations
console_log=$demo/node-console.log
hostwatch_out=$demo/hostwatch.out
hostwatch_log=$demo/hostwatch.log
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
mkdir -p "$out"
rm -f "$out/observation.json"
for p in node-console hostwatch; do
    if [ ! -x "$bin/$p" ]; then
        echo "demo: $bin/$p is missing: build first (make build)" >&2
        exit 1
    fi
done

# The units require Landlock. A kernel without it would stop both at start;
# the demo says so and runs them without it.
if ! "$python" -c 'import ctypes, sys
sys.exit(0 if ctypes.CDLL(None).syscall(444, None, 0, 1) > 0 else 1)'; then
    echo "demo: this kernel has no Landlock (the units require it): running with" \
        "ZEVO_LANDLOCK=if-available"
    export ZEVO_LANDLOCK=if-available
fi

pids=()
names=()
stop() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    pids=()
}
# Ends the demo because `name` failed: its log, where to look, status 1.
fail() {
    local name=$1 log=$2 why=$3
    stop
    trap - INT TERM EXIT
    echo "demo: $name $why" >&2
    if [ -s "$log" ]; then
        echo "demo: the last lines of $log:" >&2
        tail -n 8 "$log" | sed 's/^/demo:   /' >&2
    fi
    echo "demo: logs: $console_log, $hostwatch_log, $hostwatch_out" >&2
    exit 1
}
# Ends the demo when a service has ended: `why` and its status.
check_running() {
    local why=$1 i status log
    for i in "${!pids[@]}"; do
        if ! kill -0 "${pids[$i]}" 2>/dev/null; then
            status=0
            wait "${pids[$i]}" || status=$?
            log=$console_log
            [ "${names[$i]}" = hostwatch ] && log=$hostwatch_log
            unset 'pids[i]'
            fail "${names[$i]}" "$log" "$why (status $status)"
        fi
    done
}
finish() {
    trap - INT TERM EXIT
    stop
    echo "demo: stopped; the last observation is in $out/observation.json"
    exit 0
}
trap finish INT TERM EXIT

bash "$repo/deploy/run-hostwatch-demo.sh" "$bin/hostwatch" demo-node demo-run-1 "$out" \
    > "$hostwatch_out" 2> "$hostwatch_log" &
pids+=($!)
names+=(hostwatch)
sh "$repo/deploy/run-console-demo.sh" "$bin/node-console" "$repo/assets" > "$console_log" 2>&1 &
pids+=($!)
names+=(node-console)

# Up means: the console answers GET / with this repository's index.html and
# serves the selmir client file from /runtime/src, and the first observation
# is on disk. Thirty seconds at most (a loaded machine starts slowly).
console_up() {
    "$python" - "$repo/assets" "$repo/scripts" <<'EOF'
import os, sys
sys.path.insert(0, sys.argv[2])
import exchange

def get(path):
    got = exchange.get(18714, path, timeout=2, headers=b"Host: demo\r\nConnection: close\r\n")
    head, _, body = got.partition(b"\r\n\r\n")
    return head.split(b" ")[1] if head.startswith(b"HTTP/1.1 ") else b"", body

def want(rel):
    with open(os.path.join(sys.argv[1], rel), "rb") as f:
        return f.read()

try:
    page = get(b"/")
    client = get(b"/selmir-client-runtime.js")
except OSError:
    sys.exit(1)
if page != (b"200", want("index.html")):
    sys.exit(2)
sys.exit(0 if client == (b"200", want("runtime/src/selmir-client-runtime.js")) else 3)
EOF
}
console_state=1
for _ in $(seq 300); do
    check_running "did not start"
    if [ "$console_state" != 0 ]; then
        console_state=0
        console_up || console_state=$?
    fi
    if [ "$console_state" = 0 ] && [ -s "$out/observation.json" ]; then break; fi
    sleep 0.1
done
if [ "$console_state" = 2 ]; then
    fail node-console "$console_log" \
        "is not what answers on 127.0.0.1:18714: another server does (the page differs)"
fi
if [ "$console_state" = 3 ]; then
    fail node-console "$console_log" \
        "does not serve the selmir client files (/runtime/src/ lacks them, or they are symbolic links)"
fi
[ "$console_state" = 0 ] || fail node-console "$console_log" "did not answer on 127.0.0.1:18714"
[ -s "$out/observation.json" ] || fail hostwatch "$hostwatch_log" "wrote no observation"

echo "demo: node console at http://127.0.0.1:18714/ (started again after every 1000 connections)"
echo "demo: hostwatch writes $out/observation.json every 15 s"
echo "demo:   and prints each document to $hostwatch_out as it is taken;"
echo "demo:   trigger one now with: bash deploy/run-hostwatch-demo.sh --trigger"
echo "demo: logs: $console_log, $hostwatch_log"
echo "demo: Ctrl-C stops both"
# Until Ctrl-C, or DEMO_SECONDS.
end=$((SECONDS + ${DEMO_SECONDS:-0}))
while [ -z "${DEMO_SECONDS:-}" ] || [ "$SECONDS" -lt "$end" ]; do
    check_running "ended while the demo ran"
    sleep 0.2
done
