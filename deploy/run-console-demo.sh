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
# directory, so that directory has to exist. For the demo, link it to the repository once (as root):
#     ln -s "$(pwd)/assets/runtime" /runtime
# A symbolic link in the root's own path is fine; the two files themselves must be regular files
# (a file that is missing, unreadable or a symbolic link is answered with 404, and the page then
# lacks its consent notice).
#
# The console is run as its units would run it (scripts/socket-activate.py): the listening
# socket stays open and the console is started again after every 1000 connections.
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 NODE_CONSOLE [ASSET_DIR]" >&2
    exit 2
fi
bin=$1
here=$(cd "$(dirname "$0")" && pwd -P)
assets=$(cd "${2:-$here/../assets}" && pwd -P)

for f in selmir-client-runtime.js selmir-client-consent.css; do
    if [ ! -f "/runtime/src/$f" ] || [ -L "/runtime/src/$f" ]; then
        echo "run-demo: /runtime/src/$f is missing or a symbolic link." >&2
        echo "run-demo: node-console reads the selmir client files from /runtime/src/; link them once (as root):" >&2
        echo "run-demo:     ln -s $assets/runtime /runtime" >&2
        exit 1
    fi
done

echo "run-demo: serving $assets on http://127.0.0.1:18714/ (listens on 0.0.0.0:18714)" >&2
# The units' configuration: node-console.socket holds the listening socket and
# passes it to every start; node-console.service's Environment= lines are the
# settings, with this asset directory as the root in place of the installed one.
settings="$here/node-console.service"
root=$(python3 "$here/../scripts/unitenv.py" "$settings" | sed -n 's/^ZEVO_CAP_RESOURCES_35=//p')
set -- --env "ZEVO_CAP_RESOURCES_35=$(printf '%s' "$root" | sed "s|/usr/local/share/oruvane/console|$assets|")"
if [ -n "${LAUNCHER:-}" ]; then
    set -- "$@" --launcher "$LAUNCHER"
    # User-mode emulators offer no seccomp.
    [ -n "${ZEVO_SECCOMP+set}" ] || set -- "$@" --env ZEVO_SECCOMP=if-available
fi
exec python3 "$here/../scripts/socket-activate.py" "$here/node-console.socket" "$settings" "$@" \
    -- "$bin" "$assets"
