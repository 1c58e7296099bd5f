#!/usr/bin/env bash
# Prepare a Debian 12 machine to build and test the project.
#
#  - installs the host packages that are missing (one apt-get update at most);
#  - fetches into a tool cache, with a private apt configuration that leaves the
#    system's apt state alone:
#      * qemu-aarch64 from Debian 13's qemu-user (Debian 12's lacks openat2),
#      * an arm64 Debian cloud kernel and an arm64 static busybox, for the
#        full-system AArch64 test.
#
# Idempotent; run as root. The tool cache is ${ZEVO_TOOLS:-/var/cache/zevo-tools};
# items already present (version stamp + file) are not fetched again.
# ZEVO_TOOLS_REFRESH=1 fetches the cached items again.
# scripts/tools-env.sh exports the paths of the cached tools.
set -euo pipefail

TOOLS=${ZEVO_TOOLS:-/var/cache/zevo-tools}
REFRESH=${ZEVO_TOOLS_REFRESH:-0}
export DEBIAN_FRONTEND=noninteractive

# Host packages. nginx is for benchmarks only: it is installed, never started.
# systemd (systemd-analyze), man-db, lintian and dpkg-dev check and build the packages.
# umoci builds and unpacks the OCI images, skopeo inspects them, python3-yaml reads
# the Kubernetes manifests, util-linux has unshare for running an unpacked image.
# mmdebstrap, arch-test, e2fsprogs, qemu-utils and qemu-system-x86 build and boot
# the Debian test systems of tests/boot/ (images cached by tests/boot/image.sh).
# ansible and openssh-client deploy to those systems over SSH (tests/boot/fleet.py,
# deploy/ansible/); openssl makes the test fleet's RELP certificates.
HOST_PACKAGES=(
  clang lld llvm libclang-rt-14-dev clang-format ninja-build cmake make git
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-jsonschema curl cpio gzip
  qemu-system-arm
  hyperfine apache2-utils wrk nginx
  chromium chromium-driver fonts-liberation
  systemd man-db lintian dpkg-dev binutils
  umoci skopeo python3-yaml util-linux
  mmdebstrap arch-test e2fsprogs qemu-utils qemu-system-x86
  ansible openssh-client openssl
)

log() { printf 'setup: %s\n' "$*"; }
die() { printf 'setup: error: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "run as root"

# One set-up at a time on a machine (the tool cache and apt are shared).
mkdir -p "$TOOLS"
exec 9>"$TOOLS/.setup.lock"
flock -w 1200 9 || die "another set-up holds $TOOLS/.setup.lock"

summary=()
unavailable=()

# ---------------------------------------------------------------- host packages
apt_updated=0
apt_update_once() {
  if [ "$apt_updated" -eq 0 ]; then
    log "apt-get update"
    # A concurrent apt run may hold the lists lock for a while: retry.
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do
      if apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null; then
        apt_updated=1
        return 0
      fi
      sleep 6
    done
    die "apt-get update failed"
  fi
}

is_installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

has_candidate() {
  local c
  c=$(apt-cache policy "$1" 2>/dev/null | awk '/Candidate:/ {print $2; exit}')
  [ -n "$c" ] && [ "$c" != "(none)" ]
}

missing=()
for p in "${HOST_PACKAGES[@]}"; do
  is_installed "$p" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  apt_update_once
  to_install=()
  for p in "${missing[@]}"; do
    if has_candidate "$p"; then to_install+=("$p"); else unavailable+=("$p"); fi
  done
  if [ "${#to_install[@]}" -gt 0 ]; then
    log "installing: ${to_install[*]}"
    # Keep services from starting during the install (nginx) when the machine
    # does not already forbid it.
    made_policy=0
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
      chmod 755 /usr/sbin/policy-rc.d
      made_policy=1
      trap '[ "$made_policy" -eq 1 ] && rm -f /usr/sbin/policy-rc.d' EXIT
    fi
    # Another apt run may hold the dpkg lock: wait for it rather than fail.
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
      "${to_install[@]}" >/dev/null
    if [ "$made_policy" -eq 1 ]; then rm -f /usr/sbin/policy-rc.d; made_policy=0; fi
  fi
  summary+=("host packages: installed ${#to_install[@]}, unavailable ${#unavailable[@]}")
else
  summary+=("host packages: all ${#HOST_PACKAGES[@]} present")
fi

# ------------------------------------------------------------ private apt state
# The mirror URI comes from the machine's own apt sources (scripts/mirror.sh).
# shellcheck source=mirror.sh
. "$(dirname "${BASH_SOURCE[0]}")/mirror.sh"

# priv_apt NAME ARCH TOOL ARGS...: apt-get or apt-cache with its own sources list,
# lists, cache and (empty) dpkg status under $TOOLS/apt/NAME.
priv_apt() {
  local name=$1 arch=$2 tool=$3; shift 3
  local d=$TOOLS/apt/$name
  "$tool" -qq \
    -o Dir::Etc::SourceList="$d/sources.list" \
    -o Dir::Etc::SourceParts="$d/sources.list.d" \
    -o Dir::Etc::Preferences="$d/preferences" \
    -o Dir::Etc::PreferencesParts="$d/preferences.d" \
    -o Dir::State::Lists="$d/lists" \
    -o Dir::State::status="$d/status" \
    -o Dir::State::extended_states="$d/extended_states" \
    -o Dir::Cache="$d/cache" \
    -o Dir::Cache::archives="$d/cache/archives" \
    -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache="" \
    -o APT::Architecture="$arch" -o APT::Architectures="$arch" \
    -o Acquire::Languages=none \
    -o APT::Sandbox::User=root \
    "$@"
}

declare -A priv_ready=()
priv_prepare() {   # NAME ARCH SUITE
  local name=$1 arch=$2 suite=$3 d=$TOOLS/apt/$1
  [ -n "${priv_ready[$name]:-}" ] && return 0
  local uri
  uri=$(mirror_uri)
  mkdir -p "$d/sources.list.d" "$d/preferences.d" "$d/lists/partial" "$d/cache/archives/partial"
  : >"$d/status"
  : >"$d/preferences"
  printf 'deb [arch=%s] %s %s main\n' "$arch" "$uri" "$suite" >"$d/sources.list"
  log "private apt: $suite/$arch from $uri"
  priv_apt "$name" "$arch" apt-get update >/dev/null
  priv_ready[$name]=1
}

priv_version() {   # NAME ARCH PACKAGE -> candidate version
  local c
  c=$(priv_apt "$1" "$2" apt-cache policy "$3" 2>/dev/null | awk '/Candidate:/ {print $2; exit}') || true
  [ -n "$c" ] && [ "$c" != "(none)" ] || die "package $3 ($2) not found in the private apt sources"
  printf '%s\n' "$c"
}

# priv_fetch NAME ARCH PACKAGE VERSION DIR MEMBER...: download the package and
# extract only the named members (paths inside the package) into DIR.
priv_fetch() {
  local name=$1 arch=$2 pkg=$3 ver=$4 dir=$5; shift 5
  local dl=$TOOLS/apt/$name/download
  rm -rf "$dl" && mkdir -p "$dl"
  (cd "$dl" && priv_apt "$name" "$arch" apt-get download "$pkg:$arch=$ver" >/dev/null)
  local deb
  deb=$(ls "$dl"/*.deb)
  mkdir -p "$dir"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir" "$@"
  rm -rf "$dl"
}

stamp_ok() {   # NAME FILE: stamp present and file present
  [ "$REFRESH" != 1 ] && [ -s "$TOOLS/stamps/$1" ] && [ -e "$2" ]
}
write_stamp() { mkdir -p "$TOOLS/stamps"; printf '%s\n' "$2" >"$TOOLS/stamps/$1"; }

mkdir -p "$TOOLS/bin" "$TOOLS/vm" "$TOOLS/stamps"

# ------------------------------------------------------------- qemu-user (13)
QEMU=$TOOLS/bin/qemu-aarch64
if ! stamp_ok qemu-user "$QEMU"; then
  priv_prepare trixie-amd64 amd64 trixie
  ver=$(priv_version trixie-amd64 amd64 qemu-user)
  tmp=$(mktemp -d "$TOOLS/tmp.XXXXXX")
  priv_fetch trixie-amd64 amd64 qemu-user "$ver" "$tmp" ./usr/bin/qemu-aarch64
  install -m 755 "$tmp/usr/bin/qemu-aarch64" "$QEMU.new" && mv -f "$QEMU.new" "$QEMU"
  rm -rf "$tmp"
  write_stamp qemu-user "$ver"
  summary+=("qemu-user $ver: fetched")
else
  summary+=("qemu-user $(cat "$TOOLS/stamps/qemu-user"): cached")
fi

# ---------------------------------------------------- arm64 kernel and busybox
KERNEL=$TOOLS/vm/vmlinuz
if ! stamp_ok vm-kernel "$KERNEL"; then
  priv_prepare bookworm-arm64 arm64 bookworm
  # The metapackage names the current kernel package.
  kpkg=$(priv_apt bookworm-arm64 arm64 apt-cache depends linux-image-cloud-arm64 2>/dev/null \
           | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  kpkg=${kpkg%%:*}
  [ -n "$kpkg" ] || die "cannot resolve linux-image-cloud-arm64"
  kver=$(priv_version bookworm-arm64 arm64 "$kpkg")
  kabi=${kpkg#linux-image-}
  tmp=$(mktemp -d "$TOOLS/tmp.XXXXXX")
  priv_fetch bookworm-arm64 arm64 "$kpkg" "$kver" "$tmp" "./boot/vmlinuz-$kabi"
  install -m 644 "$tmp/boot/vmlinuz-$kabi" "$KERNEL.new" && mv -f "$KERNEL.new" "$KERNEL"
  rm -rf "$tmp"
  write_stamp vm-kernel "$kpkg $kver"
  summary+=("kernel $kpkg $kver: fetched")
else
  summary+=("kernel $(cat "$TOOLS/stamps/vm-kernel"): cached")
fi

BUSYBOX=$TOOLS/vm/busybox
if ! stamp_ok vm-busybox "$BUSYBOX"; then
  priv_prepare bookworm-arm64 arm64 bookworm
  bver=$(priv_version bookworm-arm64 arm64 busybox-static)
  tmp=$(mktemp -d "$TOOLS/tmp.XXXXXX")
  priv_fetch bookworm-arm64 arm64 busybox-static "$bver" "$tmp" ./bin/busybox
  install -m 755 "$tmp/bin/busybox" "$BUSYBOX.new" && mv -f "$BUSYBOX.new" "$BUSYBOX"
  rm -rf "$tmp"
  write_stamp vm-busybox "$bver"
  summary+=("busybox-static:arm64 $bver: fetched")
else
  summary+=("busybox-static:arm64 $(cat "$TOOLS/stamps/vm-busybox"): cached")
fi

# The package indexes are only needed while fetching; a later fetch updates anew.
for d in "$TOOLS"/apt/*/lists; do
  if [ -d "$d" ]; then find "$d" -maxdepth 1 -type f ! -name lock -delete; fi
done

# -------------------------------------------------------------------- checks
qv=$("$QEMU" --version | awk 'NR==1 {print $3}')
case "$qv" in
  [1-9][0-9].*) ;;
  *) die "qemu-aarch64 reports version '$qv', need 10 or later" ;;
esac
command -v qemu-system-aarch64 >/dev/null || die "qemu-system-aarch64 missing"

for s in "${summary[@]}"; do log "$s"; done
[ "${#unavailable[@]}" -eq 0 ] || log "WARNING: not available from apt, left out: ${unavailable[*]}"
log "ZEVO_QEMU_AARCH64=$QEMU (version $qv)"
log "ZEVO_VM_KERNEL=$KERNEL"
log "ZEVO_VM_BUSYBOX=$BUSYBOX"
