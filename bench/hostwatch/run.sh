#!/usr/bin/env bash
# hostwatch benchmark: trigger-to-file latency and peak RSS over a full run of 2000
# observations (1999 triggers), beside the floor, a plain libc program doing the same
# reads, write and accept. x86-64, natively; loopback only.
#
# usage: bench/hostwatch/run.sh [HOSTWATCH] [ROUNDS]
#   HOSTWATCH defaults to build/x86_64/bin/hostwatch; ROUNDS (default 3) full runs of each,
#   alternating. Then hyperfine times whole runs of both (5 each).
# Port 18716 must be free. Needs cc (static glibc for the floor) and hyperfine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../.." && pwd -P)
hw=$(realpath "${1:-$root/build/x86_64/bin/hostwatch}")
rounds=${2:-3}
[ -x "$hw" ] || { echo "bench: no program $hw (build first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hostwatch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -o "$work/trigger" "$here/trigger.c"
cc -O2 -Wall -static -o "$work/floor" "$here/floor.c"
mkdir -p "$work/out"

# hostwatch runs with its unit's settings, the output directory moved here.
eval "$(python3 "$root/scripts/unitenv.py" "$root/deploy/hostwatch.service" --shell \
    --path "/var/lib/hostwatch=$work/out")"

run() {  # NAME PROGRAM
    rm -f "$work/out/observation.json"
    printf '%-9s ' "$1"
    "$work/trigger" "$work/out" -- "$2" bench-node bench-run "$work/out"
}

echo "hostwatch: $hw ($(stat -c %s "$hw") bytes); floor: static libc, $(stat -c %s "$work/floor") bytes"
for i in $(seq "$rounds"); do
    run hostwatch "$hw"
    run floor "$work/floor"
done

if command -v hyperfine >/dev/null; then
    hyperfine --runs 5 --warmup 1 -N \
        --prepare "rm -f $work/out/observation.json" \
        -n hostwatch "$work/trigger $work/out -- $hw bench-node bench-run $work/out" \
        -n floor "$work/trigger $work/out -- $work/floor bench-node bench-run $work/out"
fi
