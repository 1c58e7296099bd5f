# Sourced by the packaging scripts (bash): where the tree comes from. Sets
#   source_commit   the commit, 40 hexadecimal digits, or "unknown"
#   source_date     its time in seconds since 1970 (SOURCE_DATE_EPOCH when set)
# from SOURCE-INFO as `git archive` writes it (a tree unpacked from an archive, such as
# `make dist` makes), else from git when the tree is a checkout of its own (not merely a
# folder inside another repository). A tree with neither gets "unknown" and the current
# time, and a warning: its packages are not reproducible.
#
# usage: source "$here/scripts/source-info.sh"; source_info "$here"
source_info() {
  local tree=$1 commit="" date="" top
  if [ -f "$tree/SOURCE-INFO" ]; then
    commit=$(sed -n 's/^commit \([0-9a-f]\{40\}\)$/\1/p' "$tree/SOURCE-INFO")
    date=$(sed -n 's/^date \([0-9]\{1,\}\)$/\1/p' "$tree/SOURCE-INFO")
  fi
  if [ -z "$commit" ] || [ -z "$date" ]; then
    top=$(git -C "$tree" rev-parse --show-toplevel 2>/dev/null || true)
    if [ -n "$top" ] && [ "$(cd "$top" && pwd -P)" = "$(cd "$tree" && pwd -P)" ]; then
      commit=$(git -C "$tree" rev-parse HEAD)
      date=$(git -C "$tree" log -1 --format=%ct)
    fi
  fi
  if [ -z "$commit" ] || [ -z "$date" ]; then
    printf '%s: %s is neither a git checkout nor unpacked from `git archive` (make dist):\n' \
      "$(basename "$0")" "$tree" >&2
    printf '  the commit is "unknown" and the date now, so the result is not reproducible\n' >&2
    commit=unknown
    date=$(date +%s)
  fi
  source_commit=$commit
  source_date=${SOURCE_DATE_EPOCH:-$date}
}
