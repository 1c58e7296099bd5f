#!/bin/bash
# Boot 1: install the package the host built (the share's zevo_*.deb) and
# enable the services as the deployment guide says.
. "$ZEVO_SHARE/checks/lib.sh"

deb=$(ls "$SHARE"/zevo_*.deb)

install_package() {
  dpkg -i "$deb" >/tmp/dpkg-i.log 2>&1 || { echo "dpkg -i failed:"; tail -n 5 /tmp/dpkg-i.log; return 1; }
  # Installed disabled: nothing runs yet.
  local u
  for u in node-console.socket node-console.service hostwatch.service; do
    [ "$(systemctl is-enabled "$u" 2>&1)" = disabled ] || { echo "$u is $(systemctl is-enabled "$u" 2>&1) after the install"; return 1; }
  done
  dpkg --verify zevo || { echo "dpkg --verify zevo reports changed files"; return 1; }
}

# Drop-ins of the developer's (run.py: ZEVO_BOOT_DROPINS), to try a unit change
# without a new package. Never in a plain run: the checks are of the units as
# shipped.
local_dropins() {
  local f unit
  for f in "$SHARE"/dropins/*.conf; do
    [ -f "$f" ] || continue
    unit=$(basename "$f" .conf)
    mkdir -p "/etc/systemd/system/$unit.d"
    cp "$f" "/etc/systemd/system/$unit.d/zz-local.conf"
    note "running $unit with the developer's drop-in $(basename "$f"): $(grep -v '^#' "$f" | tr '\n' ' ')"
  done
}

enable_services() {
  local_dropins
  # deploy/README.md: systemctl daemon-reload && systemctl enable --now node-console.socket node-console hostwatch
  systemctl daemon-reload || return 1
  systemctl enable --now node-console.socket node-console hostwatch >/tmp/enable.log 2>&1 ||
    { echo "systemctl enable --now failed:"; cat /tmp/enable.log; return 1; }
  wait_for 30 'listening "$CONSOLE_PORT"' || { echo "nothing listens on $CONSOLE_PORT"; return 1; }
  local u
  for u in node-console.socket node-console.service hostwatch.service; do
    wait_for 30 '[ "$(state "$u")" = active ]' ||
      { echo "$u: $(unit_line "$u")"; journalctl -b -u "$u" -o cat | tail -n 5; return 1; }
  done
  # Still running a moment later (a start that fails at once shows by now).
  sleep 5
  for u in node-console.service hostwatch.service; do
    [ "$(state "$u")" = active ] ||
      { echo "$u did not stay up: $(unit_line "$u")"; journalctl -b -u "$u" -o cat | tail -n 5; return 1; }
  done
}

check "install: dpkg -i $(basename "$deb")" install_package
check "install: systemctl enable --now node-console.socket node-console hostwatch" enable_services
