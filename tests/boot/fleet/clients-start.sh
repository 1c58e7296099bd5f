#!/bin/bash
# Before the upgrade: the units' invocations as they are, and clients of the
# console in a loop until upgraded.sh stops them (one request per connection,
# "STATUS UPTIME" per request: 000 is a connection refused or cut).
. "$ZEVO_SHARE/checks/lib.sh"
for u in node-console.socket node-console.service hostwatch.service; do
  systemctl show -p InvocationID --value "$u" >"/run/fleet-before-$u"
done
rm -f /run/fleet-clients-stop /run/fleet-clients.log
systemd-run --quiet --unit=fleet-clients --collect /bin/bash -c '
  while [ ! -e /run/fleet-clients-stop ]; do
    code=$(curl -s -o /dev/null --max-time 30 -w "%{http_code}" http://127.0.0.1:18714/)
    echo "$code $(cut -d" " -f1 /proc/uptime)" >>/run/fleet-clients.log
  done'

clients_started() {
  wait_for 60 '[ "$(wc -l </run/fleet-clients.log 2>/dev/null || echo 0)" -ge 3 ]' ||
    { echo "the clients made no 3 requests in 60 s: $(unit_line fleet-clients)"; return 1; }
  ! grep -v '^200 ' /run/fleet-clients.log | grep -q . ||
    { echo "answers before the upgrade:"; head -n 3 /run/fleet-clients.log; return 1; }
}

check "ansible: clients of the console get 200 before the upgrade" clients_started
