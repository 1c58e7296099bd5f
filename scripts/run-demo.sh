#!/usr/bin/env bash
# Runs the main job with the bundled demo configuration.
set -euo pipefail
build=${1:-build}
bin=$build/x86_64/bin
echo "zevo-testapp: a program on the runtime, returning 42 with a structured report"
ZEVO_STRUCTURED_REPORT= "$bin/zevo-testapp" ret 42
