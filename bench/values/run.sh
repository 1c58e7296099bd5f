#!/bin/sh
# Builds and runs the value-model benchmarks (hosted, x86-64).
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=${ZEVO_BENCH_BUILD:-$here/../../build/bench-values}
cmake -S "$here" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$out" -j2 >/dev/null
exec "$out/values_bench" "$@"
