#!/bin/sh
# Fails when the linked payload needs any relocation at load time.
out=$("$1" -r "$2") || exit 1
if printf '%s\n' "$out" | grep -q 'R_'; then
  printf 'payload %s needs relocations:\n%s\n' "$2" "$out" >&2
  exit 1
fi
