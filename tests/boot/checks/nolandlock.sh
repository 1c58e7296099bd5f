#!/bin/bash
# Boot 3, with a kernel command line that leaves Landlock out of the LSMs:
# both units require it (ZEVO_LANDLOCK=required), so both refuse to start,
# with the "zevo: ..." line in the journal, and are not started again in a loop.
. "$ZEVO_SHARE/checks/lib.sh"

WINDOW=45     # seconds watched after a client came: three of hostwatch's 15 s restart periods
boot_us=$(( $(now_us) - $(cut -d. -f1 /proc/uptime) * 1000000 ))

if grep -qw landlock /sys/kernel/security/lsm; then
  printf 'CHECK FAIL no Landlock\n    the kernel still has Landlock (%s)\n' "$(cat /sys/kernel/security/lsm)"
  exit 0
fi
note "LSMs of this boot: $(cat /sys/kernel/security/lsm)"

# A client comes to the console; then both are watched for a while.
t0=$(now_us)
client=$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$CONSOLE_PORT/" 2>&1)
note "a client without Landlock: curl says '${client:-nothing}' (status $?)"
while [ $(($(now_us) - t0)) -lt $((WINDOW * 1000000)) ]; do sleep 1; done

refuses() {  # UNIT
  local line n
  line=$(journal_of "$1" "$boot_us" | grep '^zevo: ' | grep -F 'ZEVO_LANDLOCK=required' | head -n 1)
  figure "nolandlock_${1}_cause" "${line:-none}"
  [ -n "$line" ] ||
    { echo "no 'zevo: ZEVO_LANDLOCK=required ...' line; the journal ends:"; journal_of "$1" "$boot_us" | tail -n 5; return 1; }
  [ "$(state "$1")" != active ] || { echo "$1 is active"; return 1; }
}

no_loop() {  # UNIT
  local n
  n=$(runs "$1" "$boot_us")
  figure "nolandlock_${1}_runs" "$n in $(cut -d. -f1 /proc/uptime) s since the boot (zevo lines: $(journal_of "$1" "$boot_us" | grep -c '^zevo: '), $(unit_line "$1"))"
  [ "$n" -le 3 ] && [ "$(state "$1")" = failed ] && return 0
  echo "$1 ran $n times in the $(cut -d. -f1 /proc/uptime) s since the boot and is now $(unit_line "$1")"
  journal_of "$1" "$boot_us" | grep -v '^zevo' | tail -n 4
  return 1
}

for u in node-console hostwatch; do
  check "no Landlock: $u refuses to start with the zevo: ZEVO_LANDLOCK=required line" refuses "$u"
  check "no Landlock: $u is not started again in a loop" no_loop "$u"
done
figure nolandlock_socket "$(unit_line node-console.socket)"
