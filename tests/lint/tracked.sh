#!/bin/sh
# Fails when git tracks a file that .gitignore says is generated (build trees,
# Python caches): nothing generated is tracked. Skips outside a git checkout.
set -eu
cd "$1"
git rev-parse --verify -q HEAD >/dev/null 2>&1 || { echo "not a git checkout"; exit 77; }
tracked=$(git ls-files --cached --ignored --exclude-standard)
if [ -n "$tracked" ]; then
    printf 'tracked, but ignored as generated (git rm --cached them):\n%s\n' "$tracked"
    exit 1
fi
echo "no generated file is tracked"
