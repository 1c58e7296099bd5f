#!/bin/bash
# Before a run that must change nothing: a mark in time for untouched.sh, and
# the journal's cursor (logins are looked for after it).
. "$ZEVO_SHARE/checks/lib.sh"
touch /run/fleet-mark
journalctl -q -n 0 --show-cursor | sed -n 's/^-- cursor: //p' >/run/fleet-cursor
sleep 1
echo "NOTE mark set"
