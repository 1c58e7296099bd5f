#!/usr/bin/env bash
# The cost of node-console's 1000-connection restarts alone: node-console under
# a connection flood (wrk, 16 connections, a new connection per request, about
# 12 restarts a second) started again by zevo-activate, a minimal socket-
# activation supervisor in C that forks and executes at once, while a normal
# client measures every GET / (one each 10 ms). With the supervisor's own
# restart latency near zero, what remains is the console's end of run and
# start-up. Compare siege.py, whose supervisor (Python, chroot, setuid) stands
# in for a service manager.
#
# usage: sudo bench/console-siege/restart.sh [BUILD_DIR] [SECONDS]
# Runs in its own network namespace; needs wrk.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../.." && pwd -P)
build=$(cd "${1:-$root/build}" && pwd -P)
secs=${2:-6}
if [ -z "${ZEVO_RESTART_NETNS:-}" ]; then
    exec env ZEVO_RESTART_NETNS=1 unshare --net -- "$0" "$build" "$secs"
fi
ip link set lo up
bin=$build/x86_64/bin
assets=$root/assets
env -i ZEVO_ALLOW=35,37,38,43,44,46,47,48,49 ZEVO_CAP_RESOURCES_43=0.0.0.0:18714 \
    ZEVO_NET_HANDLES=1024 ZEVO_CAP_RESOURCES_35="$assets" \
    "$bin/zevo-activate" 18714 1000000 "$bin/node-console" "$assets" >/dev/null 2>&1 &
sup=$!
trap 'kill $sup 2>/dev/null; pkill -f "$bin/node-console" || true' EXIT
sleep 0.5
wrk -t1 -c16 -d$((secs + 2))s -H "Connection: close" http://127.0.0.1:18714/ >"/tmp/restart-wrk.$$" &
flood=$!
sleep 0.5
/usr/bin/python3 - "$secs" "$assets/index.html" <<'P'
import socket, sys, time
want = open(sys.argv[2], "rb").read()
lat, bad, end = [], 0, time.time() + float(sys.argv[1])
while time.time() < end:
    t0 = time.monotonic()
    s = socket.create_connection(("127.0.0.1", 18714), timeout=5)
    s.sendall(b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n")
    got = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        got += b
    s.close()
    lat.append((time.monotonic() - t0) * 1000)
    bad += not got.endswith(want)
    time.sleep(0.01)
lat.sort()
print("normal client: %d requests, %d wrong; latency p50 %.1f p99 %.1f max %.1f ms"
      % (len(lat), bad, lat[len(lat) // 2], lat[int(len(lat) * 0.99)], lat[-1]))
P
wait $flood
grep -E "Requests/sec" "/tmp/restart-wrk.$$" | sed 's/^/flood: /'
rm -f "/tmp/restart-wrk.$$"
