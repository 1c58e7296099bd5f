#!/usr/bin/env bash
# Writes the source tarball of the checked-out commit: OUT/zevo-<version>.tar.gz, every
# tracked file under zevo-<version>/, with SOURCE-INFO filled in by `git archive` (the
# commit and its time). Built from that tarball, with no .git, `make deb` and `make image`
# give the same bytes as from the checkout. The same commit gives the same tarball.
#
# usage: scripts/dist.sh [OUT]     default: build/dist
#
# Only what is committed goes in: uncommitted changes are left out (with a warning).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
out=${1:-$here/build/dist}

die() { printf 'dist: %s\n' "$*" >&2; exit 1; }
git -C "$here" rev-parse --verify -q HEAD >/dev/null || die "$here is not a git checkout"
version=$(head -n 1 "$here/VERSION")
[[ "$version" =~ ^[0-9][0-9A-Za-z.+~]*$ ]] || die "VERSION holds '$version', not a version"
if [ -n "$(git -C "$here" status --porcelain)" ]; then
  printf 'dist: the tree has uncommitted changes; the tarball holds the last commit only\n' >&2
fi

mkdir -p "$out"
tarball=$out/zevo-$version.tar.gz
# git archive dates every entry with the commit's time; gzip -n leaves out its own name
# and time.
git -C "$here" archive --format=tar --prefix="zevo-$version/" HEAD | gzip -9n >"$tarball.tmp"
mv "$tarball.tmp" "$tarball"
printf 'dist: %s\n' "$tarball"
