#!/bin/bash
# Boot 1: every console route byte for byte against the installed files, and
# the exact 404 answer. The host wrote the route table (path, file, content
# type), the fixed header tail and the 404 answer to $EXPECTED from the system
# tests' definitions (tests/system/test_node_console.py).
. "$ZEVO_SHARE/checks/lib.sh"

work=$(mktemp -d)

route() {  # PATH FILE CONTENT-TYPE
  local path=$1 file=$2 ctype=$3 src
  src=$ASSETS/$file
  [ -f "$src" ] || { echo "the package installed no $src"; return 1; }
  {
    printf 'HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d' "$ctype" "$(stat -c %s "$src")"
    cat "$EXPECTED/tail.bin" "$src"
  } >"$work/want"
  compare "$path"
}

compare() {  # PATH: the answer to PATH is $work/want
  fetch "$1" >"$work/got" || { echo "no answer (connection failed)"; return 1; }
  cmp -s "$work/want" "$work/got" && return 0
  echo "answer differs from the expected $(stat -c %s "$work/want") bytes: got $(stat -c %s "$work/got") bytes, first line '$(head -n 1 "$work/got" | tr -d '\r')'"
  cmp "$work/want" "$work/got" 2>&1 | head -n 1 | sed "s|$work/||g"
  head -c 300 "$work/got" | cat -v | head -n 4
  return 1
}

not_found() {  # PATH
  cp "$EXPECTED/notfound.bin" "$work/want"
  compare "$1"
}

while IFS=$'\t' read -r path file ctype; do
  check "console: GET $path is $file byte for byte" route "$path" "$file" "$ctype"
done <"$EXPECTED/routes.tsv"
for path in /missing.html /runtime/src/selmir-client-runtime.js; do
  check "console: GET $path is the 404 answer" not_found "$path"
done
rm -rf "$work"
