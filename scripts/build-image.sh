#!/usr/bin/env bash
# Builds the OCI image of a finished build, one per architecture, as an OCI
# image archive (an OCI image layout in a tar file, skopeo's and podman's
# "oci-archive:"): BUILD/image/zevo_<version>_<debarch>.oci.tar.
#
# usage: scripts/build-image.sh [BUILD [OUT]]     defaults: build, BUILD/image
#        ARCHES="aarch64" scripts/build-image.sh  only some architectures
#        IMAGE_SOURCE=URL                         org.opencontainers.image.source
#
# The image holds the two services and what they read, nothing else: no shell,
# no C library, no package manager, no user database (the manifests and the
# image name the user by number):
#
#   /usr/bin/node-console, /usr/bin/hostwatch     stripped static programs
#   /usr/share/oruvane/console/                   the five console files
#   /runtime/src/                                 the two selmir client files
#
# Every entry is owned by root (0:0), directories and programs mode 0755,
# files 0644: the services run as 65534:65534 and can change none of it.
# The config runs as 65534:65534 and starts node-console on the bundled console;
# the hostwatch DaemonSet names its own command (deploy/kubernetes/).
#
# Made with umoci (files in, files out: no image store, no daemon, no mounts)
# from a layer tar written here, so every byte is decided by the tree: file
# dates, the config's "created" and the history are SOURCE_DATE_EPOCH, by
# default the time of the last commit. The same tree gives the same archive,
# byte for byte (tests/image checks it).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build=$(cd "${1:-build}" && pwd -P)
out=${2:-$build/image}
arches=${ARCHES:-x86_64 aarch64}

die() { printf 'build-image: %s\n' "$*" >&2; exit 1; }
for tool in umoci llvm-strip tar gzip sha256sum; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

version=$(head -n 1 "$here/VERSION")
[[ "$version" =~ ^[0-9][0-9A-Za-z.+~]*$ ]] || die "VERSION holds '$version', not a version"
# The commit and its time: from git, or from SOURCE-INFO in a tree unpacked from
# `make dist` (scripts/source-info.sh).
source "$here/scripts/source-info.sh"
source_info "$here"
export SOURCE_DATE_EPOCH=$source_date
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
revision=$source_commit
# Where the source is published: the origin remote when it is a web address
# (an SSH remote "git@host:owner/repo.git" is given as https://host/owner/repo).
# A local path (a clone of a clone, CI's checkout) names no public place, and a
# tree from `make dist` has no remote: then the project's placeholder address
# (the packages' maintainer domain) stands in. Set IMAGE_SOURCE when publishing.
public_url() {
  case $1 in
    https://*) printf '%s\n' "${1%.git}" ;;
    git@*:*) local rest=${1#git@} path
             path=${rest#*:}
             printf 'https://%s/%s\n' "${rest%%:*}" "${path%.git}" ;;
  esac
}
source_url=${IMAGE_SOURCE:-$(public_url "$(git -C "$here" remote get-url origin 2>/dev/null || true)")}
source_url=${source_url:-https://oruvane.example/zevo}
authors=$(sed -n 's/^Maintainer: //p' "$here/packaging/deb/control.in")

mkdir -p "$out"
work=$(mktemp -d "$build/image-work.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 022

for arch in $arches; do
  case "$arch" in
    x86_64) debarch=amd64 ;;
    aarch64) debarch=arm64 ;;
    *) die "unknown architecture '$arch'" ;;
  esac
  bin=$build/$arch/bin
  for p in node-console hostwatch; do
    [ -x "$bin/$p" ] || die "$bin/$p is missing: build first (make build)"
  done

  # The root file system, staged with the owners and modes it will have.
  root=$work/$debarch/root
  install -d -m 0755 "$root/usr/bin" "$root/usr/share/oruvane/console" "$root/runtime/src"
  for p in node-console hostwatch; do
    llvm-strip --strip-all -o "$root/usr/bin/$p" "$bin/$p"
    chmod 0755 "$root/usr/bin/$p"
  done
  for f in index.html console.css console.js manifest.json favicon.svg; do
    install -m 0644 "$here/assets/$f" "$root/usr/share/oruvane/console/$f"
  done
  for f in selmir-client-runtime.js selmir-client-consent.css; do
    install -m 0644 "$here/assets/runtime/src/$f" "$root/runtime/src/$f"
  done

  # One layer: a plain ustar archive in name order, every date the source
  # date, every entry root's.
  tar_fixed() {
    tar --format=ustar --sort=name --mtime="@$SOURCE_DATE_EPOCH" \
      --owner=0 --group=0 --numeric-owner "$@"
  }
  tar_fixed -C "$root" -cf "$work/$debarch/layer.tar" usr runtime

  layout=$work/$debarch/layout
  tag=$version
  umoci init --layout "$layout"
  umoci new --image "$layout:$tag"
  umoci raw add-layer --image "$layout:$tag" \
    --history.created "$created" --history.created_by "scripts/build-image.sh (zevo $version)" \
    --history.comment "node-console, hostwatch and the bundled console" \
    "$work/$debarch/layer.tar"
  labels=(
    "org.opencontainers.image.title=zevo"
    "org.opencontainers.image.description=Oruvane node services on the zevo runtime: node-console and hostwatch"
    "org.opencontainers.image.version=$version"
    "org.opencontainers.image.revision=$revision"
    "org.opencontainers.image.source=$source_url"
    "org.opencontainers.image.created=$created"
    "org.opencontainers.image.authors=$authors"
  )
  args=()
  for l in "${labels[@]}"; do args+=(--config.label "$l" --manifest.annotation "$l"); done
  umoci config --image "$layout:$tag" --no-history \
    --architecture "$debarch" --os linux --created "$created" --author "$authors" \
    --config.user 65534:65534 --config.workingdir / \
    --config.entrypoint /usr/bin/node-console --config.cmd /usr/share/oruvane/console \
    --config.exposedports 18714/tcp \
    "${args[@]}"
  umoci gc --layout "$layout"

  # The archive: the layout in name order, with the source date, readable by
  # all (umoci writes its blobs for its owner only).
  archive=$out/zevo_${version}_$debarch.oci.tar
  tar_fixed --mode=u=rwX,go=rX -C "$layout" -cf "$archive.new" oci-layout index.json blobs
  mv -f "$archive.new" "$archive"
  printf 'build-image: %s\n' "$archive"
done
