# Sourced by scripts/setup.sh and tests/boot/image.sh.
#
# mirror_uri prints the URI of the Debian mirror that the machine's own apt
# sources name: the first "deb" entry whose suite is the release itself (not
# -updates / -security), from /etc/apt/sources.list.d/*.sources, else from
# /etc/apt/sources.list. The project never names a mirror of its own.
# Fails (status 1, a message on standard error) when there is none.
mirror_uri() {
  local f uri=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    uri=$(awk '
      BEGIN { RS=""; FS="\n" }
      {
        types=""; uris=""; suites=""; enabled="yes"
        for (i = 1; i <= NF; i++) {
          line = $i
          if (line ~ /^[ \t]*#/) continue
          split(line, kv, ":")
          key = tolower(kv[1]); val = substr(line, length(kv[1]) + 2)
          gsub(/^[ \t]+|[ \t]+$/, "", val)
          if (key == "types") types = val
          else if (key == "uris") uris = val
          else if (key == "suites") suites = val
          else if (key == "enabled") enabled = tolower(val)
        }
        if (enabled == "no" || (" " types " ") !~ / deb /) next
        n = split(suites, s, /[ \t]+/)
        for (j = 1; j <= n; j++)
          if (s[j] != "" && s[j] !~ /-/ && s[j] !~ /\//) { split(uris, u, /[ \t]+/); print u[1]; exit }
      }' "$f")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
    uri=$(awk '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i+1) !~ /-/ && $(i+1) !~ /\//) { print $i; exit }
      }' /etc/apt/sources.list)
  fi
  uri=${uri%/}
  if [ -z "$uri" ]; then
    echo "no Debian mirror found in the machine's apt sources" >&2
    return 1
  fi
  printf '%s\n' "$uri"
}
