#!/bin/bash
# The test system's job runner, run from the shared folder by the image's
# zevo-jobs.service (tests/boot/guest/zevo-jobs) once /zevo is mounted.
#
# The host writes jobs/NAME.sh; this runs it as root with bash and writes
# jobs/NAME.out (standard output and error) and then jobs/NAME.rc (the exit
# status), which tells the host the job is done. Jobs run one at a time, in the
# order of their names.
#
# Once the boot has finished (multi-user reached, or degraded), the runner
# writes /zevo/ready: the system state, boot id, kernel command line and
# systemd-analyze's boot time, so the host knows when to start handing jobs.
set -uo pipefail

share=/zevo
mkdir -p "$share/jobs"
state=$(systemctl is-system-running --wait 2>/dev/null)
{
  echo "state=$state"
  echo "boot_id=$(cat /proc/sys/kernel/random/boot_id)"
  echo "cmdline=$(cat /proc/cmdline)"
  echo "uptime=$(cut -d' ' -f1 /proc/uptime)"
  echo "time=$(systemd-analyze time 2>/dev/null | head -n 1)"
} >"$share/ready.tmp"
mv -f "$share/ready.tmp" "$share/ready"
echo "zevo-jobs: ready ($state)"

while :; do
  for job in "$share"/jobs/*.sh; do
    [ -f "$job" ] || continue
    name=${job%.sh}
    [ -e "$name.rc" ] && continue
    echo "zevo-jobs: running $(basename "$job")"
    (cd "$share/jobs" && ZEVO_SHARE=$share bash "$job") >"$name.out" 2>&1 </dev/null
    echo $? >"$name.rc.tmp"
    mv -f "$name.rc.tmp" "$name.rc"
    echo "zevo-jobs: $(basename "$job") ended with status $(cat "$name.rc")"
  done
  sleep 0.3
done
