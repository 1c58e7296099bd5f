#!/bin/bash
# The run's key may log in as root over SSH (Ansible's connection). Then a mark
# in time for untouched.sh, and the journal's cursor (logins are looked for
# after it): the next run must change nothing.
. "$ZEVO_SHARE/checks/lib.sh"

ssh_ready() {
  install -d -m 0700 /root/.ssh
  install -m 0600 "$SHARE/key.pub" /root/.ssh/authorized_keys
  wait_for 60 '[ "$(state ssh)" = active ]' || { echo "ssh.service: $(unit_line ssh)"; return 1; }
  listening 22 || { echo "sshd does not listen on 22"; return 1; }
  command -v python3 >/dev/null || { echo "no python3 for Ansible's modules"; return 1; }
}

check "fleet: sshd takes the run's key for root" ssh_ready
touch /run/fleet-mark
journalctl -q -n 0 --show-cursor | sed -n 's/^-- cursor: //p' >/run/fleet-cursor
sleep 1
