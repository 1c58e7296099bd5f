#!/usr/bin/env bash
# The main job with the bundled demo configuration: node-console serving the
# demo console on port 18714 and hostwatch observing this machine, side by
# side, until Ctrl-C (or DEMO_SECONDS seconds, when set). Both are stopped
# cleanly at the end.
#
# usage: scripts/run-demo.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd -P)
build=$(cd "${1:-$repo/build}" && pwd -P)
bin=$build/x86_64/bin
out=$build/demo/observations
mkdir -p "$out"

# node-console reads the two selmir client files from /runtime/src/. For the
# demo, link the bundled ones there when nothing is there yet (and unlink them
# afterwards); an operator's own /runtime is never touched.
made_link=
if [ ! -e /runtime ]; then
    if [ "$(id -u)" -eq 0 ]; then
        ln -s "$repo/assets/runtime" /runtime
        made_link=1
        echo "demo: linked /runtime -> $repo/assets/runtime for the selmir client files"
    else
        echo "demo: /runtime/src is missing; as root run: ln -s $repo/assets/runtime /runtime" >&2
        exit 1
    fi
fi

pids=()
stop() {
    trap - INT TERM EXIT
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [ -n "$made_link" ]; then rm -f /runtime; fi
    echo "demo: stopped; the last observation is in $out/observation.json"
}
trap stop INT TERM EXIT

bash "$repo/deploy/run-hostwatch-demo.sh" "$bin/hostwatch" demo-node demo-run-1 "$out" \
    > "$build/demo/hostwatch.out" &
pids+=($!)
sh "$repo/deploy/run-console-demo.sh" "$bin/node-console" "$repo/assets" > "$build/demo/node-console.out" &
pids+=($!)

sleep 1
echo "demo: node console at http://127.0.0.1:18714/ (1000 connections, then it ends)"
echo "demo: hostwatch writes $out/observation.json every 15 s"
echo "demo:   and prints each document to $build/demo/hostwatch.out as it is taken;"
echo "demo:   trigger one now with: bash deploy/run-hostwatch-demo.sh --trigger"
echo "demo: Ctrl-C stops both"
if [ -n "${DEMO_SECONDS:-}" ]; then
    sleep "$DEMO_SECONDS"
else
    wait -n "${pids[@]}" || true
fi
