#!/bin/sh
# Fails when a script of the repository does not parse: every Python file
# compiles, every shell script passes its shell's syntax check. Catches the
# scripts no test runs (benchmarks, set-up) before someone needs them.
set -eu
cd "$1"
status=0
for f in $(git ls-files '*.py'); do
    /usr/bin/python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read(), sys.argv[1])' "$f" \
        || status=1
done
for f in $(git ls-files '*.sh'); do
    case $(head -n 1 "$f") in
        *bash*) bash -n "$f" || status=1 ;;
        *) sh -n "$f" || status=1 ;;
    esac
done
exit $status
