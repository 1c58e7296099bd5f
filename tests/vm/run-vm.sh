#!/usr/bin/env bash
# Boot a real AArch64 Linux kernel under qemu-system-aarch64 and run a check
# suite inside it.
#
#   run-vm.sh BIN_DIR CHECKS_SCRIPT [EXTRA_FILES_DIR]
#
# The initramfs holds a static arm64 busybox, every regular file of BIN_DIR in
# /zevo/bin, the helpers (lib.sh) as /zevo/lib.sh, CHECKS_SCRIPT as /checks.sh
# and EXTRA_FILES_DIR (copied whole) in /zevo/files. /init mounts proc, sys,
# devtmpfs and a tmpfs on /tmp, brings up loopback, runs /checks.sh and powers
# off. The suite prints "VMCHECK PASS name" / "VMCHECK FAIL name detail" lines;
# the run passes when the suite finished, at least one check passed and none
# failed. The whole boot is killed after ZEVO_VM_TIMEOUT seconds (default 240).
#
# Tools (see scripts/tools-env.sh): ZEVO_VM_KERNEL, ZEVO_VM_BUSYBOX, and
# ZEVO_QEMU_SYSTEM_AARCH64 (default qemu-system-aarch64 on PATH).
# ZEVO_VM_KEEP=1 keeps the work directory (initramfs tree and console log).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../scripts/tools-env.sh
. "$here/../../scripts/tools-env.sh"

if [ "$#" -lt 2 ] || [ "$#" -gt 3 ]; then
  echo "usage: $0 BIN_DIR CHECKS_SCRIPT [EXTRA_FILES_DIR]" >&2
  exit 2
fi
bin_dir=$1
checks=$2
extra=${3:-}
timeout_s=${ZEVO_VM_TIMEOUT:-240}
qemu=${ZEVO_QEMU_SYSTEM_AARCH64:-qemu-system-aarch64}

die() { echo "run-vm: $*" >&2; exit 1; }
[ -d "$bin_dir" ] || die "no directory $bin_dir"
[ -f "$checks" ] || die "no check script $checks"
[ -z "$extra" ] || [ -d "$extra" ] || die "no directory $extra"
for f in "$ZEVO_VM_KERNEL" "$ZEVO_VM_BUSYBOX"; do
  [ -f "$f" ] || die "missing $f (run scripts/setup.sh)"
done
command -v "$qemu" >/dev/null || die "missing $qemu (run scripts/setup.sh)"
command -v cpio >/dev/null || die "missing cpio (run scripts/setup.sh)"

work=$(mktemp -d "${TMPDIR:-/tmp}/zevo-vm.XXXXXX")
if [ "${ZEVO_VM_KEEP:-0}" = 1 ]; then
  echo "run-vm: work directory $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# ------------------------------------------------------------ initramfs tree
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,tmp,root,zevo/bin,zevo/files}
install -m 755 "$ZEVO_VM_BUSYBOX" "$root/bin/busybox"
install -m 644 "$here/lib.sh" "$root/zevo/lib.sh"
install -m 644 "$checks" "$root/checks.sh"
nbin=0
for f in "$bin_dir"/* "$bin_dir"/.[!.]*; do
  [ -f "$f" ] || continue            # regular files (or links to them) only
  cp -L --preserve=mode "$f" "$root/zevo/bin/"
  nbin=$((nbin + 1))
done
if [ -n "$extra" ]; then
  cp -a "$extra"/. "$root/zevo/files/"
fi

cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root TMPDIR=/tmp
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
ip link set lo up
read -r up _ </proc/uptime
echo "ZEVO_VM_INFO init uptime=$up kernel=$(uname -r)"
cd /
sh /checks.sh </dev/null
rc=$?
read -r up _ </proc/uptime
echo
echo "ZEVO_VM_END status=$rc uptime=$up"
poweroff -f
INIT
chmod 755 "$root/init"

(cd "$root" && find . -mindepth 1 -print0 | LC_ALL=C sort -z |
  cpio --null -o -H newc -R 0:0 --quiet) | gzip -1 -n >"$work/initrd.gz"

# -------------------------------------------------------------------- boot
log=$work/console.log
echo "run-vm: booting $(basename "$ZEVO_VM_KERNEL") with $nbin program(s), limit ${timeout_s}s"
t0=$(date +%s%N)
# The console pipeline runs in the background so that a signal to this script
# (a test driver's time-out) is handled at once: the trap ends qemu through
# timeout(1), which passes the signal on.
stop_qemu() {
  [ -s "$work/qemu.pid" ] && kill -TERM "$(cat "$work/qemu.pid")" 2>/dev/null
  wait
  exit 1
}
trap stop_qemu INT TERM HUP
{
  timeout -k 5 "$timeout_s" "$qemu" \
    -M virt -cpu max -m 512 -nographic -no-reboot -monitor none -nic none \
    -kernel "$ZEVO_VM_KERNEL" -initrd "$work/initrd.gz" \
    -append "console=ttyAMA0 rdinit=/init quiet panic=-1" \
    </dev/null 2>&1 &
  echo $! >"$work/qemu.pid"
  rc=0
  wait $! || rc=$?
  echo "$rc" >"$work/qemu.rc"
} | tr -d '\r' | tee "$log" &
wait $! || true
trap - INT TERM HUP
qemu_rc=$(cat "$work/qemu.rc" 2>/dev/null || echo 1)
t1=$(date +%s%N)

# ----------------------------------------------------------------- verdict
passed=$(grep -c '^VMCHECK PASS ' "$log" || true)
failed=$(grep -c '^VMCHECK FAIL ' "$log" || true)
end=$(grep -m1 '^ZEVO_VM_END ' "$log" || true)
count=$(sed -n 's/^VMCHECK-COUNT \(passed=[0-9]* failed=[0-9]*\)$/\1/p' "$log" | head -n1)
boot=$(sed -n 's/^ZEVO_VM_INFO init uptime=\([0-9.]*\).*/\1/p' "$log" | head -n1)
guest_end=$(printf '%s\n' "$end" | sed -n 's/.*uptime=\([0-9.]*\).*/\1/p')
suite_rc=$(printf '%s\n' "$end" | sed -n 's/.*status=\([0-9]*\).*/\1/p')
total=$(( (t1 - t0) / 1000000 ))

echo "run-vm: kernel reached /init after ${boot:-?}s (guest clock), suite ended at ${guest_end:-?}s; total wall time $((total / 1000)).$(printf '%03d' $((total % 1000)))s"
echo "vm: $passed passed, $failed failed"

why=
if [ "$qemu_rc" -eq 124 ] || [ "$qemu_rc" -eq 137 ]; then
  why="timed out after ${timeout_s}s"
elif [ -z "$end" ]; then
  why="the suite did not finish (qemu status $qemu_rc)"
elif [ -n "$count" ] && [ "$count" != "passed=$passed failed=$failed" ]; then
  why="the suite counted $count, the console shows passed=$passed failed=$failed (a result line was not on a line of its own)"
elif [ "$failed" -gt 0 ]; then
  why="$failed check(s) failed"
elif [ "$passed" -eq 0 ]; then
  why="no check passed"
elif [ "$suite_rc" != 0 ]; then
  why="the check script ended with status $suite_rc"
fi
if [ -n "$why" ]; then
  echo "run-vm: FAILED: $why"
  exit 1
fi
echo "run-vm: OK"
