#!/bin/bash
# Last: removing and purging the package leaves nothing of it behind.
. "$ZEVO_SHARE/checks/lib.sh"

# The developer's drop-ins (install.sh) are not the package's.
rm -f /etc/systemd/system/*.service.d/zz-local.conf
rmdir /etc/systemd/system/*.service.d 2>/dev/null
dpkg -L zevo >/tmp/zevo.files 2>/dev/null
# What is left of the package's paths: every file and link, and every
# directory that is empty (a directory with other packages' files in it stays).
own_paths() {
  local p
  while read -r p; do
    [ "$p" = /. ] && continue
    if [ -d "$p" ]; then
      [ -z "$(ls -A "$p")" ] && echo "$p"
    elif [ -e "$p" ] || [ -L "$p" ]; then
      echo "$p"
    fi
  done </tmp/zevo.files
}
# Processes whose name is one of the programs.
programs_running() {
  local d
  for d in /proc/[0-9]*; do
    case $(cat "$d/comm" 2>/dev/null) in node-console | hostwatch) echo "${d#/proc/}: $(tr '\0' ' ' <"$d/cmdline")" ;; esac
  done
}

leftovers() {
  local left u bad=0
  left=$(own_paths)
  [ -z "$left" ] || { echo "left of the package's paths: $(head -n 5 <<<"$left" | tr '\n' ' ')"; bad=1; }
  # No unit known to systemd, no process, no user.
  for u in node-console.socket node-console.service hostwatch.service; do
    [ "$(systemctl show -p LoadState --value "$u")" = not-found ] ||
      { echo "$u: $(systemctl show -p LoadState -p ActiveState -p UnitFileState "$u" | tr '\n' ' ')"; bad=1; }
  done
  [ -z "$(programs_running)" ] || { echo "still running: $(programs_running)"; bad=1; }
  if getent passwd node-console hostwatch || grep -E '^(node-console|hostwatch):' /etc/passwd /etc/group; then
    echo "a user or group of the services is left"
    bad=1
  fi
  return "$bad"
}

after_remove() {
  apt-get remove -y -q zevo >/tmp/remove.log 2>&1 || { tail -n 5 /tmp/remove.log; return 1; }
  systemctl daemon-reload
  leftovers
}

after_purge() {
  apt-get purge -y -q zevo >/tmp/purge.log 2>&1 || { tail -n 5 /tmp/purge.log; return 1; }
  systemctl daemon-reload
  leftovers || return 1
  local left
  left=$(ls -d /var/lib/hostwatch /var/lib/private/hostwatch 2>/dev/null
         find /etc/systemd /var/lib/systemd/deb-systemd-helper-enabled /var/lib/systemd/deb-systemd-helper-masked \
              \( -name 'node-console*' -o -name 'hostwatch*' \) 2>/dev/null
         dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' zevo 2>/dev/null | grep -v '^un ')
  [ -z "$left" ] || { echo "left after purge: $(tr '\n' ' ' <<<"$left")"; return 1; }
}

check "remove: apt-get remove zevo leaves no file, unit, process or user of the package" after_remove
check "purge: apt-get purge zevo also leaves no state directory, enablement or package record" after_purge
