#!/bin/bash
# After the upgrade run: the new version is installed, both services were
# restarted onto it, the console's socket never was, and every client of the
# loop got an answer. OLD, NEW and LABEL are set by the host.
. "$ZEVO_SHARE/checks/lib.sh"

touch /run/fleet-clients-stop
wait_for 60 '[ "$(state fleet-clients)" != active ]'

invocation() { systemctl show -p InvocationID --value "$1"; }
before() { cat "/run/fleet-before-$1"; }
# The program a unit runs now: dpkg replaced the files, so a process started
# before the upgrade shows its program as deleted.
program() { readlink "/proc/$(main_pid "$1")/exe"; }

upgraded() {
  local v
  v=$(dpkg-query -W -f '${Version}' zevo)
  [ "$v" = "$NEW" ] || { echo "installed version $v, not $NEW"; return 1; }
  served || { echo "the console answers: $(status_line)"; return 1; }
  local u
  for u in node-console.service hostwatch.service; do
    [ "$(invocation "$u")" != "$(before "$u")" ] || { echo "$u was not restarted"; return 1; }
    [ "$(program "$u")" = "/usr/bin/${u%.service}" ] ||
      { echo "$u runs $(program "$u"), not the installed program"; return 1; }
  done
  [ "$(invocation node-console.socket)" = "$(before node-console.socket)" ] ||
    { echo "node-console.socket was restarted (its clients would have been refused)"; return 1; }
  [ "$(state hostwatch)" = active ] || { echo "hostwatch: $(unit_line hostwatch)"; return 1; }
  grep -qx "Environment=HOSTWATCH_LABEL=$LABEL" /etc/systemd/system/hostwatch.service.d/label.conf ||
    { echo "the label drop-in changed"; return 1; }
}

clients_answered() {
  local n bad start around
  n=$(wc -l </run/fleet-clients.log)
  bad=$(grep -vc '^200 ' /run/fleet-clients.log)
  # The console's restart (its start, in seconds since boot): clients just
  # before and after it waited in the socket's queue.
  start=$(systemctl show -p ExecMainStartTimestampMonotonic --value node-console.service)
  around=$(awk -v s="$start" '{ t = $2 * 1000000; if (t > s - 5000000 && t < s + 5000000) n++ } END { print n + 0 }' \
             /run/fleet-clients.log)
  figure upgrade_clients "requests=$n not_200=$bad within_5s_of_the_console_restart=$around"
  [ "$n" -gt 0 ] && [ "$bad" -eq 0 ] ||
    { echo "$bad of $n requests did not get 200:"; grep -v '^200 ' /run/fleet-clients.log | head -n 5; return 1; }
  [ "$around" -gt 0 ] || { echo "no request within 5 s of the console's restart (uptime $start us)"; return 1; }
}

check "ansible: the upgrade from $OLD to $NEW installed it and restarted both services, never the console's socket" upgraded
check "ansible: every client of the console got 200 during the upgrade" clients_answered
