#!/bin/sh
# Starts node-console on the bundled demo console, with exactly the grants it needs.
#
# usage: deploy/run-console-demo.sh NODE_CONSOLE [ASSET_DIR]
#   ASSET_DIR defaults to the repository's assets/ directory.
#   LAUNCHER, if set, is put in front of the program (for example an AArch64 emulator);
#   user-mode emulators offer no seccomp, so the script then sets ZEVO_SECCOMP=if-available
#   unless the environment already says otherwise.
#
# node-console reads the two selmir client files from /runtime/src/, whatever the asset
# directory. When this machine has them there (regular files, not symbolic links), they are
# served from there; otherwise every start runs in a private root (scripts/socket-activate.py
# --bind: a mount namespace, and a user namespace when not root) laid out as the units deploy
# it: ASSET_DIR at /usr/local/share/oruvane/console and ASSET_DIR/runtime/src at /runtime/src.
# Nothing on the machine is changed and no root is needed where the kernel allows user
# namespaces.
#
# The console is run as its units would run it (scripts/socket-activate.py): the listening
# socket stays open and the console is started again after every 1000 connections. Its own
# failures end this script with the console's status; the "zevo: ..." line before the trap
# report or message names the cause (the unit sets ZEVO_EXPLAIN=1).
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 NODE_CONSOLE [ASSET_DIR]" >&2
    exit 2
fi
bin=$1
here=$(cd "$(dirname "$0")" && pwd -P)
assets=$(cd "${2:-$here/../assets}" && pwd -P)

python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
installed=/usr/local/share/oruvane/console
settings="$here/node-console.service"
on_host=1
for f in selmir-client-runtime.js selmir-client-consent.css; do
    if [ ! -f "/runtime/src/$f" ] || [ -L "/runtime/src/$f" ]; then on_host=; fi
done

echo "run-demo: serving $assets on http://127.0.0.1:18714/ (listens on 0.0.0.0:18714)" >&2
# The units' configuration: node-console.socket holds the listening socket and
# passes it to every start; node-console.service's Environment= lines are the
# settings.
if [ -n "$on_host" ]; then
    # This asset directory as the root in place of the installed one.
    root=$("$python" "$here/../scripts/unitenv.py" "$settings" | sed -n 's/^ZEVO_CAP_RESOURCES_35=//p')
    set -- --env "ZEVO_CAP_RESOURCES_35=$(printf '%s' "$root" | sed "s|$installed|$assets|")"
    served=$assets
else
    if [ -n "${LAUNCHER:-}" ]; then
        echo "run-demo: /runtime/src/ lacks the selmir client files, and a launched program cannot" >&2
        echo "run-demo: run in a private root; put them there once (as root):" >&2
        echo "run-demo:     ln -s $assets/runtime /runtime" >&2
        exit 1
    fi
    echo "run-demo: /runtime/src/ is not on this machine: running in a private root with" \
        "$assets/runtime/src there" >&2
    set -- --bind "$assets:$installed" --bind "$assets/runtime/src:/runtime/src"
    served=$installed
fi
if [ -n "${LAUNCHER:-}" ]; then
    set -- "$@" --launcher "$LAUNCHER"
    # User-mode emulators offer no seccomp.
    [ -n "${ZEVO_SECCOMP+set}" ] || set -- "$@" --env ZEVO_SECCOMP=if-available
fi
# Settings given in the environment (for example ZEVO_LANDLOCK=if-available on a kernel
# without Landlock) override the unit's.
for name in ZEVO_LANDLOCK ZEVO_SECCOMP; do
    eval "value=\${$name-}"
    eval "given=\${$name+set}"
    [ -z "$given" ] || set -- "$@" --env "$name=$value"
done
exec "$python" "$here/../scripts/socket-activate.py" "$here/node-console.socket" "$settings" "$@" \
    -- "$bin" "$served"
