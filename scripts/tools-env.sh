# Source this file to get the paths of the tools that scripts/setup.sh caches:
#   ZEVO_QEMU_AARCH64  qemu-aarch64 user-mode emulator (version 10 or later)
#   ZEVO_VM_KERNEL     arm64 Linux kernel image for qemu-system-aarch64
#   ZEVO_VM_BUSYBOX    static arm64 busybox for the test initramfs
# Values already set in the environment are kept.
ZEVO_TOOLS=${ZEVO_TOOLS:-/var/cache/zevo-tools}
: "${ZEVO_QEMU_AARCH64:=$ZEVO_TOOLS/bin/qemu-aarch64}"
: "${ZEVO_VM_KERNEL:=$ZEVO_TOOLS/vm/vmlinuz}"
: "${ZEVO_VM_BUSYBOX:=$ZEVO_TOOLS/vm/busybox}"
export ZEVO_TOOLS ZEVO_QEMU_AARCH64 ZEVO_VM_KERNEL ZEVO_VM_BUSYBOX
