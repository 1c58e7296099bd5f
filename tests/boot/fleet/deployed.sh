#!/bin/bash
# After the first run: what the playbook promised, seen from the node. LABEL is
# set by the host.
. "$ZEVO_SHARE/checks/lib.sh"

deployed() {
  local u doc
  dpkg-query -W -f '${Status}' zevo | grep -q 'install ok installed' || { echo "zevo is not installed"; return 1; }
  for u in node-console.socket node-console.service hostwatch.service; do
    [ "$(systemctl is-enabled "$u")" = enabled ] || { echo "$u is $(systemctl is-enabled "$u")"; return 1; }
  done
  [ "$(state node-console.socket)" = active ] && [ "$(state hostwatch)" = active ] ||
    { echo "socket: $(unit_line node-console.socket); hostwatch: $(unit_line hostwatch)"; return 1; }
  grep -qx "Environment=HOSTWATCH_LABEL=$LABEL" /etc/systemd/system/hostwatch.service.d/label.conf ||
    { echo "label.conf:"; cat /etc/systemd/system/hostwatch.service.d/label.conf; return 1; }
  served || { echo "the console answers: $(status_line)"; return 1; }
  trigger_hostwatch
  sleep 2
  doc=$(cat "$OBSERVATION")
  case $doc in *"\"hostLabel\":\"$LABEL\",\"runId\":\"$(systemctl show -p InvocationID --value hostwatch)\""*) ;;
    *) echo "observation.json: $doc"; return 1 ;; esac
  [ "$(state hostwatch-forward)" = active ] && [ "$(state hostwatch-collector)" = active ] ||
    { echo "forwarder: $(unit_line hostwatch-forward); collector: $(unit_line hostwatch-collector)"; return 1; }
}

check "ansible: the node runs the package, its label, both services enabled, the forwarder and the collector" deployed
