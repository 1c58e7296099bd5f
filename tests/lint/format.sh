#!/bin/sh
# Fails when a C or C++ source of the repository is not formatted as
# .clang-format says (clang-format -i FILE mends it). Skips without clang-format.
set -eu
cd "$1"
command -v clang-format >/dev/null 2>&1 || { echo "clang-format not installed"; exit 77; }
git ls-files '*.cpp' '*.h' '*.c' | grep -v '^bench/' | xargs clang-format --dry-run -Werror
