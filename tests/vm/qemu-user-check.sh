#!/usr/bin/env bash
# Checks that the cached user-mode emulator (ZEVO_QEMU_AARCH64) is recent
# enough for the runtime: version 10 or later, and openat2 works under it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../scripts/tools-env.sh"

[ -x "$ZEVO_QEMU_AARCH64" ] || { echo "missing $ZEVO_QEMU_AARCH64 (run scripts/setup.sh)"; exit 1; }
version=$("$ZEVO_QEMU_AARCH64" --version | awk 'NR==1 {print $3}')
echo "qemu-aarch64 $version"
case "$version" in
  [1-9][0-9].*) ;;
  *) echo "FAIL: need qemu-aarch64 10 or later"; exit 1 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clang++ --target=aarch64-linux-gnu -std=c++20 -O2 -ffreestanding -fno-exceptions -fno-rtti \
  -nostdlib -static -fuse-ld=lld -I"$here/../.." "$here/probe/openat2.cpp" -o "$work/openat2"
rc=0
(cd "$work" && "$ZEVO_QEMU_AARCH64" ./openat2) || rc=$?
if [ "$rc" -ne 0 ]; then
  echo "FAIL: openat2 probe under qemu-aarch64 ended with $rc (38 = ENOSYS)"
  exit 1
fi
echo "openat2 works under qemu-aarch64"
