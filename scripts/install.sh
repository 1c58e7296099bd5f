#!/usr/bin/env bash
# Installs a finished build: the programs of one architecture, the systemd units,
# the observation schema, the bundled console (the asset directory the
# node-console unit serves), the manual pages and the documentation.
#
# usage: scripts/install.sh [BUILD]          BUILD defaults to build
#
# Settings, from the environment (`make install` passes its variables of the same names):
#   PREFIX   installation prefix, absolute; default /usr/local
#   DESTDIR  staging directory put in front of every installed path; default none
#   ARCH     x86_64 or aarch64: whose programs to install; default this machine's
#   UNITDIR  directory of the units; default /lib/systemd/system when PREFIX is /usr
#            (Debian's place for packaged units), PREFIX/lib/systemd/system otherwise;
#            both are on systemd's search path
#
# Installed tree (PREFIX=/usr/local):
#   bin/node-console bin/hostwatch bin/zevo-runner
#   lib/systemd/system/*.service, *.socket          (never enabled or started here)
#   share/oruvane/console/                          index.html ... and runtime/src/
#   share/oruvane/schema/observation.schema.json
#   share/man/man{1,7,8}/                           zevo-runner.1 zevo.7 node-console.8 hostwatch.8
#   share/doc/zevo/README.md share/doc/zevo/deploy.md
#
# The units and manual pages are written for /usr/local: every "/usr/local/" in them
# becomes PREFIX/ on the way, so the paths they name are those installed here.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build=${1:-build}
prefix=${PREFIX:-/usr/local}
destdir=${DESTDIR:-}
arch=${ARCH:-$(uname -m)}

die() { printf 'install: %s\n' "$*" >&2; exit 1; }

case "$prefix" in
  /*) ;;
  *) die "PREFIX must be an absolute path, not '$prefix'" ;;
esac
prefix=${prefix%/}
[ -n "$prefix" ] || die "PREFIX must not be /"
case "$arch" in
  x86_64|aarch64) ;;
  arm64) arch=aarch64 ;;
  amd64) arch=x86_64 ;;
  *) die "ARCH must be x86_64 or aarch64, not '$arch'" ;;
esac
if [ -z "${UNITDIR:-}" ]; then
  if [ "$prefix" = /usr ]; then UNITDIR=/lib/systemd/system; else UNITDIR=$prefix/lib/systemd/system; fi
fi

bin=$build/$arch/bin
programs=(node-console hostwatch zevo-runner)
for p in "${programs[@]}"; do
  [ -f "$bin/$p" ] || die "$bin/$p is missing: build first (make build)"
done
pages=("$build"/man/man[0-9]/*.[0-9])
[ -f "${pages[0]}" ] || die "$build/man has no manual pages: build first (make build)"

root=$destdir$prefix
share=$root/share/oruvane
doc=$root/share/doc/zevo

# Text written for /usr/local, rewritten for the prefix.
for_prefix() {   # SOURCE TARGET
  sed "s|/usr/local/|$prefix/|g" "$1" >"$2"
  chmod 0644 "$2"
}

install -d -m 0755 "$root/bin" "$destdir$UNITDIR" "$share/console" "$share/schema" "$doc"
for p in "${programs[@]}"; do
  install -m 0755 "$bin/$p" "$root/bin/$p"
done

for unit in "$here"/deploy/*.service "$here"/deploy/*.socket; do
  [ -f "$unit" ] || continue
  for_prefix "$unit" "$destdir$UNITDIR/$(basename "$unit")"
done

install -m 0644 "$here/schema/observation.schema.json" "$share/schema/"

# The bundled console, regular files only, as the node-console unit expects it.
(cd "$here/assets" && find . -type d) | while read -r d; do
  install -d -m 0755 "$share/console/$d"
done
(cd "$here/assets" && find . -type f) | while read -r f; do
  install -m 0644 "$here/assets/$f" "$share/console/$f"
done

for page in "${pages[@]}"; do
  section=${page##*.}
  install -d -m 0755 "$root/share/man/man$section"
  for_prefix "$page" "$root/share/man/man$section/$(basename "$page")"
done

install -m 0644 "$here/README.md" "$doc/README.md"
install -m 0644 "$here/deploy/README.md" "$doc/deploy.md"

printf 'install: %s programs, units in %s, data in %s/share (under "%s")\n' \
  "$arch" "$UNITDIR" "$prefix" "${destdir:-/}"
