#!/usr/bin/env bash
# Builds the Debian packages of a finished build with dpkg-deb: zevo_<version>_amd64.deb
# from BUILD/x86_64 and zevo_<version>_arm64.deb from BUILD/aarch64.
#
# usage: scripts/build-deb.sh [BUILD [OUT]]     defaults: build, BUILD/deb
#        ARCHES="x86_64" scripts/build-deb.sh   only some architectures
#
# Each package is the tree scripts/install.sh makes for the prefix /usr (units in
# /lib/systemd/system), plus what a Debian package carries: stripped programs,
# gzipped manual pages, the copyright file, a changelog, the lintian overrides and
# maintainer scripts that never enable or start a unit (packaging/deb/).
# The version comes from VERSION. File dates are SOURCE_DATE_EPOCH, by default the
# time of the last commit, so the same tree gives the same packages; the commit and its
# time come from git, or from SOURCE-INFO in a tree unpacked from `make dist`
# (scripts/source-info.sh), so such a tree gives the same packages as its checkout.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build=$(cd "${1:-build}" && pwd -P)
out=${2:-$build/deb}
arches=${ARCHES:-x86_64 aarch64}
pkg=$here/packaging/deb

die() { printf 'build-deb: %s\n' "$*" >&2; exit 1; }
for tool in dpkg-deb llvm-strip gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

version=$(head -n 1 "$here/VERSION")
[[ "$version" =~ ^[0-9][0-9A-Za-z.+~]*$ ]] || die "VERSION holds '$version', not a version"
maintainer=$(sed -n 's/^Maintainer: //p' "$pkg/control.in")
source "$here/scripts/source-info.sh"
source_info "$here"
export SOURCE_DATE_EPOCH=$source_date
commit=${source_commit:0:12}

mkdir -p "$out"
work=$(mktemp -d "$build/deb-work.XXXXXX")
trap 'rm -rf "$work"' EXIT

for arch in $arches; do
  case "$arch" in
    x86_64) debarch=amd64 ;;
    aarch64) debarch=arm64 ;;
    *) die "unknown architecture '$arch'" ;;
  esac
  root=$work/$debarch
  mkdir -p "$root"
  chmod 0755 "$root"
  umask 022

  DESTDIR=$root PREFIX=/usr ARCH=$arch UNITDIR=/lib/systemd/system \
    bash "$here/scripts/install.sh" "$build" >/dev/null

  # Symbols are of no use in the package; the version text is data and stays.
  for p in "$root"/usr/bin/*; do llvm-strip --strip-all "$p"; done
  find "$root/usr/share/man" -type f -exec gzip -9n {} +

  doc=$root/usr/share/doc/zevo
  install -m 0644 "$pkg/copyright" "$doc/copyright"
  # A native package: its Debian changelog is the package's only changelog.
  {
    printf 'zevo (%s) unstable; urgency=medium\n\n' "$version"
    printf '  * Built from the zevo source tree at commit %s.\n\n' "$commit"
    printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$doc/changelog.gz"
  chmod 0644 "$doc/changelog.gz"
  install -d -m 0755 "$root/usr/share/lintian/overrides"
  install -m 0644 "$pkg/lintian-overrides" "$root/usr/share/lintian/overrides/zevo"

  # Control area. The maintainer scripts name every unit the package holds.
  units=$(cd "$root/lib/systemd/system" && ls | sort | tr '\n' ' ')
  units=${units% }
  install -d -m 0755 "$root/DEBIAN"
  size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$debarch/" -e "s/@INSTALLED_SIZE@/$size/" \
    "$pkg/control.in" >"$root/DEBIAN/control"
  for script in postinst prerm postrm; do
    sed "s/@UNITS@/$units/g" "$pkg/$script" >"$root/DEBIAN/$script"
    chmod 0755 "$root/DEBIAN/$script"
  done
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
     xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

  deb=$out/zevo_${version}_$debarch.deb
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
  printf 'build-deb: %s\n' "$deb"
done
