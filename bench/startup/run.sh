#!/usr/bin/env bash
# Start-up benchmark: process start to exit of a trivial program on the runtime
# (example-hello: prints one line) beside a static C program printing the same
# line, in paired hyperfine runs (alternating, same machine state), plus the
# page faults and instructions of one run of each (perf stat, when available).
# x86-64 natively.
#
# usage: bench/startup/run.sh [BUILD_DIR] [RUNS]
#   RUNS per program (default 2000). Needs cc (static glibc) and hyperfine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../.." && pwd -P)
build=$(cd "${1:-$root/build}" && pwd -P)
runs=${2:-2000}
zevo=$build/x86_64/bin/example-hello
[ -x "$zevo" ] || { echo "bench: no program $zevo (build first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/startup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat > "$work/hello.c" <<'C'
#include <unistd.h>
int main(void) {
  static const char line[] = "hello from zevo\n";
  return write(1, line, sizeof line - 1) == sizeof line - 1 ? 0 : 1;
}
C
cc -O2 -static -o "$work/hello" "$work/hello.c"
echo "programs: $zevo ($(stat -c %s "$zevo") bytes), static C hello ($(stat -c %s "$work/hello") bytes)"

hyperfine -N --warmup 200 --runs "$runs" --export-json "$work/times.json" \
    -n zevo "$zevo" -n c-static "$work/hello" >/dev/null
/usr/bin/python3 - "$work/times.json" <<'P'
import json, statistics, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
for name in ("zevo", "c-static"):
    t = r[name]["times"]
    print("%-9s median %7.1f us  mean %7.1f us  user %6.1f us  system %6.1f us"
          % (name, statistics.median(t) * 1e6, statistics.mean(t) * 1e6,
             r[name]["user"] * 1e6, r[name]["system"] * 1e6))
print("zevo / c-static: median %.2fx" % (statistics.median(r["zevo"]["times"]) /
                                        statistics.median(r["c-static"]["times"])))
P
if command -v perf >/dev/null 2>&1; then
    for p in "$zevo" "$work/hello"; do
        perf stat -x, -e page-faults,instructions -r 50 "$p" 2>&1 >/dev/null \
            | awk -F, -v p="${p##*/}" '{printf "%-14s %-14s %s\n", p, $3, $1}'
    done
fi
