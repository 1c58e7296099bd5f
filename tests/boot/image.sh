#!/usr/bin/env bash
# Builds, or finds in the tool cache, the disk image of a booted Debian 12 test
# system with systemd.
#
# usage: tests/boot/image.sh ARCH [PACKAGE...]
#   ARCH      x86_64 or aarch64
#   PACKAGE   Debian packages to install besides tests/boot/packages.txt
#
# Prints the image directory on standard output (progress goes to standard
# error). It holds root.img (a raw ext4 file system: the root, used read-only
# as the backing file of every run's own copy-on-write overlay), vmlinuz and
# initrd.img (the Debian generic kernel of the architecture and its initrd,
# booted with -kernel/-initrd), packages.txt (every installed package and its
# version) and build.log.
#
# Images are kept under $ZEVO_TOOLS/images/ARCH-KEY (ZEVO_TOOLS defaults to
# /var/cache/zevo-tools). KEY is a hash of the recipe: this script, the package
# lists and the guest files (tests/boot/guest/); a change to any of them builds
# a new image at the next use, and images unused for 14 days are deleted.
# ZEVO_IMAGE_REBUILD=1 builds anew even when the image is there.
#
# How: mmdebstrap (variant minbase, Debian's packages from the mirror the
# machine's apt sources name) makes the root tree, `mkfs.ext4 -d` turns it into
# the image: no loop device, no mount. An arm64 root is made on this x86-64
# host the same way: its maintainer scripts run under the user-mode emulator
# qemu-aarch64, registered in a private binfmt_misc instance for mmdebstrap
# alone (tests/boot/foreign.py). Building needs root; without root a missing
# image ends this script with status 77.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
# shellcheck source=../../scripts/mirror.sh
. "$here/../../scripts/mirror.sh"
# shellcheck source=../../scripts/tools-env.sh
. "$here/../../scripts/tools-env.sh"

log() { printf 'image: %s\n' "$*" >&2; }
die() { printf 'image: error: %s\n' "$*" >&2; exit 1; }

[ "$#" -ge 1 ] || die "usage: $0 x86_64|aarch64 [PACKAGE...]"
arch=$1
shift
case "$arch" in
  x86_64) debarch=amd64 ;;
  aarch64) debarch=arm64 ;;
  *) die "unknown architecture '$arch' (x86_64 or aarch64)" ;;
esac

# The packages: the list, the kernel of the architecture and the caller's.
mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/packages.txt" | grep -v '^$')
packages+=("linux-image-$debarch" "$@")
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | LC_ALL=C sort -u)
for p in "${packages[@]}"; do
  [[ "$p" =~ ^[a-z0-9][a-z0-9+.-]+$ ]] || die "'$p' is not a package name"
done

key=$(
  {
    echo "$arch"
    printf '%s\n' "${packages[@]}"
    cat "$here/image.sh"
    (cd "$here" && find guest -type f | LC_ALL=C sort | while read -r f; do
       echo "$f"; cat "$f"; done)
  } | sha256sum | cut -c1-16
)
images=$ZEVO_TOOLS/images
dir=$images/$arch-$key
mkdir -p "$images" 2>/dev/null || true

if [ "${ZEVO_IMAGE_REBUILD:-0}" != 1 ] && [ -e "$dir/ready" ]; then
  touch "$dir/ready" 2>/dev/null || true    # the last use, for the clean-up
  echo "$dir"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  log "no image $dir yet, and building one needs root"
  exit 77
fi

# One build of an image at a time on the machine; a second caller waits for
# it and takes its result.
exec 8>"$images/.$arch-$key.lock"
flock -w 3600 8 || die "another build of $dir holds its lock"
if [ "${ZEVO_IMAGE_REBUILD:-0}" != 1 ] && [ -e "$dir/ready" ]; then
  echo "$dir"
  exit 0
fi

command -v mmdebstrap >/dev/null || die "mmdebstrap is missing (scripts/setup.sh installs it)"
command -v mkfs.ext4 >/dev/null || die "mkfs.ext4 is missing (e2fsprogs)"
wrap=()
if [ "$(uname -m)" != "$arch" ]; then
  [ "$arch" = aarch64 ] || die "cannot build an $arch image on $(uname -m)"
  [ -x "$ZEVO_QEMU_AARCH64" ] || die "missing $ZEVO_QEMU_AARCH64 (run scripts/setup.sh)"
  command -v arch-test >/dev/null || die "arch-test is missing (scripts/setup.sh installs it)"
  wrap=(/usr/bin/python3 "$here/foreign.py" "$ZEVO_QEMU_AARCH64")
fi

mirror=$(mirror_uri)
work=$(mktemp -d "$images/.build-$arch-$key.XXXXXX")
chmod 0755 "$work"
cleanup() {
  # A failed build leaves nothing but its log, kept for a look.
  if [ -d "$work" ]; then
    [ -f "$work/build.log" ] && cp -f "$work/build.log" "$images/failed-$arch-$key.log"
    rm -rf "$work"
  fi
}
trap cleanup EXIT
root=$work/root
blog=$work/build.log
started=$(date +%s)
log "building $dir: Debian 12 $debarch, ${#packages[@]} packages, from $mirror (log: $blog)"

# The initrd needs to find the root disk only: the virtio, ext4 and 9p
# modules instead of "most" of them keeps it small, and quick to make under
# the emulator (MODULES=most took over 11 minutes there). modules.d is
# initramfs-tools' list that is not a configuration file of a package.
# update-initramfs is diverted while the packages are installed (the kernel's
# postinst and a later trigger would each make the initrd) and run once at
# the end.
essential_hook='mkdir -p "$1/etc/initramfs-tools/conf.d" "$1/usr/share/initramfs-tools/modules.d"
printf "MODULES=list\nCOMPRESS=gzip\n" >"$1/etc/initramfs-tools/conf.d/zevo"
printf "%s\n" virtio_pci virtio_mmio virtio_blk virtio_net virtio_console virtio_rng ext4 9p 9pnet_virtio >"$1/usr/share/initramfs-tools/modules.d/zevo"
chroot "$1" dpkg-divert --quiet --local --rename --add /usr/sbin/update-initramfs
printf "#!/bin/sh\nexit 0\n" >"$1/usr/sbin/update-initramfs"
chmod 755 "$1/usr/sbin/update-initramfs"'
customize_hook='rm -f "$1/usr/sbin/update-initramfs"
chroot "$1" dpkg-divert --quiet --local --rename --remove /usr/sbin/update-initramfs
for v in $(ls "$1/lib/modules"); do chroot "$1" update-initramfs -c -k "$v"; done'

t0=$(date +%s)
if ! "${wrap[@]}" mmdebstrap --mode=root --variant=minbase --architectures="$debarch" \
      --aptopt='APT::Install-Recommends "false"' \
      --dpkgopt=force-unsafe-io \
      --essential-hook="$essential_hook" --customize-hook="$customize_hook" \
      --include="$(IFS=,; echo "${packages[*]}")" \
      bookworm "$root" "$mirror" >"$blog" 2>&1; then
  tail -n 30 "$blog" >&2
  die "mmdebstrap failed (the whole log: $images/failed-$arch-$key.log)"
fi
t1=$(date +%s)
log "root tree made in $((t1 - t0)) s"

# ------------------------------------------------------------ the system's files
# Everything below is written from the host: no program of the image runs.
guest=$here/guest
echo zevo-guest >"$root/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\tzevo-guest\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
  >"$root/etc/hosts"
# The root disk is the whole virtio disk; the kernel mounts it read-write.
printf '/dev/vda\t/\text4\trw,errors=remount-ro\t0\t0\n' >"$root/etc/fstab"
# One machine id for every boot of the image: each run is a later boot of the
# same machine, never a first boot (which would apply the presets to every unit).
od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$root/etc/machine-id"
echo >>"$root/etc/machine-id"
# root without password: the serial console logs in by itself (debugging).
sed -i 's/^root:[^:]*:/root::/' "$root/etc/shadow"
install -d -m 0755 "$root/etc/systemd/system/serial-getty@.service.d"
install -m 0644 "$guest/autologin.conf" "$root/etc/systemd/system/serial-getty@.service.d/"
# A persistent journal: the checks read the boots before a reboot too.
install -d -m 2755 "$root/var/log/journal"
install -m 0755 "$guest/zevo-jobs" "$root/usr/local/sbin/zevo-jobs"
install -m 0644 "$guest/zevo-jobs.service" "$root/etc/systemd/system/"
# Network: none by default (-nic none); given a NIC (port forwards), DHCP from
# QEMU's user network. Waiting for it only when there is a NIC.
install -m 0644 "$guest/80-zevo-dhcp.network" "$root/etc/systemd/network/"
install -d -m 0755 "$root/etc/systemd/system/systemd-networkd-wait-online.service.d"
install -m 0644 "$guest/wait-online.conf" \
  "$root/etc/systemd/system/systemd-networkd-wait-online.service.d/zevo.conf"
systemctl --root="$root" --quiet enable zevo-jobs.service systemd-networkd.service
# Timers that would start work of their own in the middle of a check, a check
# of the file systems at every boot and a login prompt on a screen there is not.
for t in apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer \
         e2scrub_reap.service fstrim.timer getty@.service; do
  if [ -e "$root/lib/systemd/system/$t" ]; then systemctl --root="$root" --quiet disable "$t"; fi
done
# QEMU's user network answers DNS at 10.0.2.3.
rm -f "$root/etc/resolv.conf"
echo 'nameserver 10.0.2.3' >"$root/etc/resolv.conf"

# ------------------------------------------------------------ kernel, initrd, image
kernel=$(cd "$root/boot" && ls vmlinuz-* | head -n 1)
initrd=$(cd "$root/boot" && ls initrd.img-* | head -n 1)
[ -n "$kernel" ] && [ -n "$initrd" ] || die "the root has no kernel or no initrd in /boot"
cp "$root/boot/$kernel" "$work/vmlinuz"
cp "$root/boot/$initrd" "$work/initrd.img"
dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Package} ${Version}\n' >"$work/packages.txt"

# Room for the checks: the tree plus 2 GiB, as a sparse file.
used=$(du -s --block-size=1M "$root" | cut -f1)
size=$((used + 2048))
mkfs.ext4 -q -F -L zevo-root -d "$root" "$work/root.img" "${size}M" >>"$blog" 2>&1 ||
  die "mkfs.ext4 -d failed (see $blog)"
rm -rf "$root"
t2=$(date +%s)
{
  echo "arch=$arch"
  echo "key=$key"
  echo "kernel=$kernel"
  echo "mirror=$mirror"
  echo "packages=${packages[*]}"
  echo "mmdebstrap_seconds=$((t1 - t0))"
  echo "image_seconds=$((t2 - t1))"
  echo "built=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
} >"$work/recipe.txt"
log "image made: $kernel, root.img of ${size} MiB, in $((t2 - started)) s in all"

# Into place at once; a previous image of the same key (a rebuild) goes.
rm -rf "$dir.old"
if [ -d "$dir" ]; then mv "$dir" "$dir.old"; fi
touch "$work/ready"
mv "$work" "$dir"
rm -rf "$dir.old"
# Images not used for 14 days (their ready file untouched) are deleted.
find "$images" -mindepth 2 -maxdepth 2 -name ready -mtime +14 -printf '%h\n' |
  while read -r old; do log "deleting unused image $old"; rm -rf "$old"; done
echo "$dir"
