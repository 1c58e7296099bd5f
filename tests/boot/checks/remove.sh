# Last: removing and purging the package leaves nothing of it behind.
. "$ZEVO_SHARE/checks/lib.sh"

# The developer's drop-ins (install.sh) are not the package's.
rm -f /etc/systemd/system/*.service.d/zz-local.conf
rmdir /etc/systemd/system/*.service.d 2>/dev/null
dpkg -L zevo >/tmp/zevo.files 2>/dev/null
# The package's own directories (not shared with other packages) go too.
own_paths() { while read -r p; do [ "$p" = /. ] && continue; [ -e "$p" ] || [ -L "$p" ] || continue
  if [ -d "$p" ] && [ ! -L "$p" ]; then [ -z "$(dpkg -S "$p" 2>/dev/null | grep -v '^zevo:')" ] && echo "$p"; else echo "$p"; fi
done </tmp/zevo.files; }

leftovers() {
  local left
  left=$(own_paths)
  [ -z "$left" ] || { echo "left of the package's files: $(head -n 5 <<<"$left" | tr '\n' ' ')"; }
  # No unit known to systemd, none running, no process.
  local u
  for u in node-console.socket node-console.service hostwatch.service; do
    [ "$(systemctl show -p LoadState --value "$u")" = not-found ] ||
      echo "$u: $(systemctl show -p LoadState -p ActiveState -p UnitFileState "$u" | tr '\n' ' ')"
  done
  pgrep -x 'node-console|hostwatch' >/dev/null && echo "still running: $(pgrep -a -x 'node-console|hostwatch')"
  getent passwd node-console hostwatch && echo "a user of the services is left"
  grep -E '^(node-console|hostwatch):' /etc/passwd /etc/group
  [ -z "$left" ]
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
