#!/usr/bin/env bash
# Installs a finished build: the programs of one architecture, the systemd units,
# the observation schema, the bundled console (the asset directory the
# node-console unit serves), the manual pages and the documentation. With
# --uninstall, removes exactly those files again.
#
# usage: scripts/install.sh [BUILD]               BUILD defaults to build
#        scripts/install.sh --uninstall [BUILD]   needs no build
#
# Settings, from the environment (`make install` and `make uninstall` pass their variables of
# the same names; an uninstall takes the values its install had):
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
#
# The list of files comes from the source tree (deploy/, assets/, schema/, man/*.in), so
# an uninstall removes what the install of the same tree put, by name, and nothing else:
# the units are not stopped or disabled first (do that before), a file of another program
# stays, and so does every directory but share/oruvane/ and share/doc/zevo/, which are
# removed once empty. Shared directories (bin, the unit directory, the manual sections)
# stay even when empty.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
mode=install
if [ "${1:-}" = --uninstall ]; then
  mode=uninstall
  shift
fi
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
# The manual pages, by the sources the build fills in: man/zevo.7.in is man7/zevo.7.
pages=()
for src in "$here"/man/*.[0-9].in; do
  page=$(basename "$src" .in)
  pages+=("man${page##*.}/$page")
done
if [ "$mode" = install ]; then
  for p in "${programs[@]}"; do
    [ -f "$bin/$p" ] || die "$bin/$p is missing: build first (make build)"
  done
  for page in "${pages[@]}"; do
    [ -f "$build/man/$page" ] || die "$build/man/$page is missing: build first (make build)"
  done
fi

root=$destdir$prefix
share=$root/share/oruvane
doc=$root/share/doc/zevo

# put SOURCE TARGET MODE [prefix]: installs one file (with "prefix", text written for
# /usr/local rewritten for PREFIX), or removes TARGET when uninstalling.
put() {
  if [ "$mode" = uninstall ]; then
    rm -f -- "$2"
    return
  fi
  install -d -m 0755 "$(dirname "$2")"
  if [ "${4:-}" = prefix ]; then
    sed "s|/usr/local/|$prefix/|g" "$1" >"$2"
    chmod "$3" "$2"
  else
    install -m "$3" "$1" "$2"
  fi
}

for p in "${programs[@]}"; do
  put "$bin/$p" "$root/bin/$p" 0755
done

for unit in "$here"/deploy/*.service "$here"/deploy/*.socket; do
  [ -f "$unit" ] || continue
  put "$unit" "$destdir$UNITDIR/$(basename "$unit")" 0644 prefix
done

put "$here/schema/observation.schema.json" "$share/schema/observation.schema.json" 0644

# The bundled console, regular files only, as the node-console unit expects it.
while read -r f; do
  put "$here/assets/$f" "$share/console/$f" 0644
done < <(cd "$here/assets" && find . -type f | LC_ALL=C sort)

for page in "${pages[@]}"; do
  put "$build/man/$page" "$root/share/man/$page" 0644 prefix
done

put "$here/README.md" "$doc/README.md" 0644
put "$here/deploy/README.md" "$doc/deploy.md" 0644

if [ "$mode" = uninstall ]; then
  # Only the directories that hold nothing but this package's files, deepest first, and
  # only once empty.
  while read -r d; do
    if [ -d "$share/console/$d" ]; then rmdir --ignore-fail-on-non-empty "$share/console/$d"; fi
  done < <(cd "$here/assets" && find . -mindepth 1 -type d | LC_ALL=C sort -r)
  for d in "$share/console" "$share/schema" "$share" "$doc"; do
    if [ -d "$d" ]; then rmdir --ignore-fail-on-non-empty "$d"; fi
  done
  printf 'uninstall: removed from %s, units from %s (under "%s")\n' \
    "$prefix" "$UNITDIR" "${destdir:-/}"
  exit 0
fi

printf 'install: %s programs, units in %s, data in %s/share (under "%s")\n' \
  "$arch" "$UNITDIR" "$prefix" "${destdir:-/}"
