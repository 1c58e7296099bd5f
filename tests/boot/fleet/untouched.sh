#!/bin/bash
# After a run refused for a bad label: nothing on the system changed.
. "$ZEVO_SHARE/checks/lib.sh"

nothing_changed() {
  local changed logins
  # Every file changed since the mark, less what the running system writes by
  # itself (logs and the journal, systemd's timestamps, the kernel's /dev).
  changed=$(find / -xdev -newer /run/fleet-mark \( -type f -o -type l -o -type d \) 2>/dev/null |
            grep -v -E '^/(var/log|var/lib/systemd/timers|var/lib/systemd/random-seed|dev|proc|sys|run|tmp|zevo)(/|$)' |
            grep -v -E '^/$' | head -n 20)
  [ -z "$changed" ] || { echo "changed since the refused run started:"; echo "$changed"; return 1; }
  ! dpkg-query -W zevo >/dev/null 2>&1 || { echo "the package is installed"; return 1; }
  [ ! -e /etc/systemd/system/hostwatch.service.d ] || { echo "a hostwatch drop-in directory exists"; return 1; }
  # Not even a login: the labels are checked on the controller.
  logins=$(journalctl -q --no-pager --after-cursor "$(cat /run/fleet-cursor)" -u ssh -o cat | grep -c 'Accepted publickey')
  [ "$logins" -eq 0 ] || { echo "$logins SSH logins during the refused run"; return 1; }
}

check "ansible: after the refused run the system is untouched (no file changed, no package, no login)" nothing_changed
