#!/usr/bin/env bash
# Starts hostwatch with exactly the grants it needs, or triggers an observation.
#
# usage: deploy/run-hostwatch-demo.sh HOSTWATCH LABEL RUN_ID OUTPUT_DIR
#        deploy/run-hostwatch-demo.sh --trigger
#
#   LABEL and RUN_ID: 1 to 64 characters of a-z, 0-9 and "-" (hostwatch refuses anything else
#   with status 2). OUTPUT_DIR is created if needed; observation.json in it always holds the
#   latest document. LAUNCHER, if set, is put in front of the program (for example an AArch64
#   emulator); emulated runs also need ZEVO_SECCOMP=if-available and ZEVO_LANDLOCK=if-available
#   in the environment.
#
# The program replaces this script's process (exec), so the caller's $! is hostwatch itself.
# It observes at once, then every 15 s, or at once on each trigger (--trigger, or any TCP
# connection to 127.0.0.1:18716); after 2000 observations it ends with status 0.
#
# The ZEVO_* settings are the unit's own (deploy/hostwatch.service, read by scripts/unitenv.py),
# with OUTPUT_DIR in place of /var/lib/hostwatch: the demo runs what operators get.
#
# Stopping: `kill -TERM PID` ends it at once (status 143 as seen by a shell); observation.json
# keeps the last document. Each printed document reaches standard output as soon as it is taken,
# and the kill loses none of them.
set -eu

if [ "${1:-}" = "--trigger" ]; then
    # Connect and wait until hostwatch closes the connection (it sends nothing).
    exec 3<>/dev/tcp/127.0.0.1/18716
    cat <&3 >/dev/null
    exit 0
fi
if [ $# -ne 4 ]; then
    echo "usage: $0 HOSTWATCH LABEL RUN_ID OUTPUT_DIR | $0 --trigger" >&2
    exit 2
fi
bin=$1
label=$2
run=$3
mkdir -p "$4"
# An absolute, link-free path: it is both the filesystem root and the program's argument.
out=$(cd "$4" && pwd -P)

here=$(cd "$(dirname "$0")" && pwd -P)
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
# ZEVO_LANDLOCK and ZEVO_SECCOMP given in the environment (for example if-available on a kernel
# without Landlock) override the unit's.
given=$(export -p | grep -E '^(declare -x|export) (ZEVO_LANDLOCK|ZEVO_SECCOMP)=' || true)
settings=$("$python" "$here/../scripts/unitenv.py" "$here/hostwatch.service" --shell \
    --path "/var/lib/hostwatch=$out")
eval "$settings"
eval "$given"

echo "hostwatch-demo: observations in $out/observation.json (trigger: $0 --trigger)" >&2
exec ${LAUNCHER:-} "$bin" "$label" "$run" "$out"
