# Check suite run inside the AArch64 VM by /init (see run-vm.sh).
# Helpers: lib.sh. Programs are in /zevo/bin, extra files in /zevo/files.
. /zevo/lib.sh

# The machine itself.
expect machine-aarch64 stdout=aarch64 -- uname -m
check proc-mounted test -r /proc/self/status
check kernel-has-seccomp grep -q '^Seccomp:' /proc/self/status
check_sh loopback-up 'ip -o link show lo | grep -q "[<,]UP[,>]"'

# Loopback carries TCP: a busybox nc listener and a client through the
# background helpers.
printf 'ping\n' >/tmp/vm-ping
bg_start echo-server nc -l -p 18799
if wait_listen 18799 10; then
  pass loopback-listen
  expect loopback-tcp-send stdin=/tmp/vm-ping -- nc -w 5 127.0.0.1 18799
  expect_done loopback-tcp-received echo-server status=0 stdout=ping
else
  fail loopback-listen "no listener on 18799"
  bg_stop echo-server
fi

# Every program that was put into the image.
for f in /zevo/bin/*; do
  [ -e "$f" ] || continue
  check "present-${f##*/}" test -f "$f" -a -x "$f"
done

vm_done
