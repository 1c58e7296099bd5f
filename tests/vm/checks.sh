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

# ---------------------------------------------------------------- isolation
# The runtime's own confinement on a real AArch64 kernel: the filter is in
# force without ZEVO_SECCOMP, the limits are applied, and the capabilities
# work through it (real openat2, real loopback sockets).
B=/zevo/bin
SYS='ZEVO_TRAP {:kind :signal :signal :SIGSYS}'
if [ -x $B/zevo-testapp ] && [ -x $B/zevo-isoapp ]; then
  expect iso-runs-filtered status=0 stdout=ran stderr-empty -- $B/zevo-testapp print ran
  expect iso-refused-call status=120 stdout-empty stderr="$SYS" -- $B/zevo-isoapp getppid
  expect iso-read-without-root status=120 stderr="$SYS" -- $B/zevo-isoapp read-stdin
  expect iso-sandbox-probe status=120 stdout-empty stderr="$SYS" \
    -- env ZEVO_SANDBOX_PROBE= $B/zevo-testapp print reached
  expect iso-sandbox-probe-net status=120 stdout-empty stderr="$SYS" \
    -- env ZEVO_SANDBOX_PROBE= ZEVO_ALLOW=37,38,43 $B/zevo-testapp print reached
  expect iso-socket-granted status=0 stdout=ok -- env ZEVO_ALLOW=37,38,44 $B/zevo-isoapp socket4
  expect iso-socket-ipv6 status=120 stderr="$SYS" -- env ZEVO_ALLOW=37,38,44 $B/zevo-isoapp socket6
  expect iso-getrandom-23 status=0 stdout=ok -- env ZEVO_ALLOW=23,37,38 $B/zevo-isoapp getrandom
  expect iso-no-new-memory status=0 stdout=refused -- $B/zevo-isoapp brk
  expect iso-seccomp-setting-ignored status=120 stderr="$SYS" \
    -- env ZEVO_SECCOMP=if-available $B/zevo-isoapp getppid
  # Explanations name the refused call and the exhausted stack from what the
  # real kernel's signal information carries.
  check_sh iso-refused-call-explained \
    "ZEVO_EXPLAIN=1 $B/zevo-isoapp getppid 2>&1 >/dev/null | head -n 1 | grep -q '^zevo: the system-call filter refused \"getppid\" '"
  check_sh iso-stack-overflow-explained \
    "ZEVO_EXPLAIN=1 $B/zevo-testapp recurse 2>&1 >/dev/null | head -n 1 | grep -q '^zevo: the run.s stack is used up: 1048576 bytes'"

  # A live run: filter mode and limits as the kernel shows them.
  bg_start iso-live env ZEVO_WALL_SECONDS=20 ZEVO_CPU_SECONDS=50 ZEVO_STACK_BYTES=2097152 \
    $B/zevo-testapp loop
  pid=$(cat "$VM_TMP/iso-live.pid")
  _vm_poll 100 grep -q '^Seccomp:[[:space:]]*2$' "/proc/$pid/status"
  check_sh iso-live-filter "grep -q '^Seccomp:[[:space:]]*2\$' /proc/$pid/status && grep -q '^NoNewPrivs:[[:space:]]*1\$' /proc/$pid/status"
  cp "/proc/$pid/limits" "$VM_TMP/iso-limits" 2>/dev/null
  bg_stop iso-live
  for row in 'Max address space +67108864 +67108864 ' 'Max stack size +2097152 +2097152 ' \
    'Max core file size +0 +0 ' 'Max cpu time +50 +51 '; do
    name=$(echo "$row" | awk '{print $2}')
    check "iso-limit-${name}" grep -Eq "^$row" "$VM_TMP/iso-limits"
  done

  # Limits that end a run.
  expect iso-wall-alarm status=120 stderr='ZEVO_TRAP {:kind :signal :signal :SIGALRM}' \
    -- env ZEVO_WALL_SECONDS=1 $B/zevo-testapp loop
  expect iso-cpu-limit status=120 stderr='ZEVO_TRAP {:kind :signal :signal :SIGXCPU}' \
    -- env ZEVO_CPU_SECONDS=1 $B/zevo-testapp loop
  expect iso-stack-overflow status=120 stderr='ZEVO_TRAP {:kind :signal :signal :SIGSEGV}' \
    -- $B/zevo-testapp recurse
  expect iso-large-stack status=7 stderr-empty -- env ZEVO_STACK_BYTES=268435456 $B/zevo-testapp ret 7
  expect iso-bad-stack-setting status=2 stdout-empty stderr-empty \
    -- env ZEVO_STACK_BYTES=65535 $B/zevo-testapp ret 7

  # The run's stack is an area of its own: every size starts with and without
  # address-space randomisation, gives all but 64 KiB of itself to the
  # application, and one step past it ends in the overflow report. (The
  # depths of the largest sizes are left to the other suites: touching
  # hundreds of MiB is slow under full-system emulation.)
  SEGV='ZEVO_TRAP {:kind :signal :signal :SIGSEGV}'
  aslr=$(cat /proc/sys/kernel/randomize_va_space)
  for mode in 0 2; do
    echo $mode >/proc/sys/kernel/randomize_va_space
    for size in 65536 1048576 134217728 268435456; do
      expect "iso-stack-$size-aslr$mode" status=7 stderr-empty \
        -- env ZEVO_STACK_BYTES=$size $B/zevo-testapp ret 7
    done
  done
  echo "$aslr" >/proc/sys/kernel/randomize_va_space
  for size in 65536 1048576 16777216; do
    S="env ZEVO_STACK_BYTES=$size $B/zevo-testapp"
    expect "iso-stack-$size-depth" status=0 stderr-empty -- $S depth $((size - 65536))
    expect "iso-stack-$size-overflow" status=120 stderr="$SEGV" -- $S depth $((size + 4096))
  done
  # Randomised placement differs from start to start: the largest stack, 30 times.
  starts=0
  for i in $(seq 30); do
    timeout 30 env ZEVO_STACK_BYTES=268435456 $B/zevo-testapp ret 7 >/dev/null 2>&1
    [ $? = 7 ] && starts=$((starts + 1))
  done
  if [ $starts = 30 ]; then pass iso-stack-256m-30-starts; else fail iso-stack-256m-30-starts "$starts of 30 started"; fi

  # A parent's blocked-signal mask survives exec; the trapping signals are
  # unblocked at start-up, so their reports still come.
  SIGBLOCK=/zevo/files/sigblock
  expect iso-blocked-sigill status=120 stdout=out stderr='ZEVO_TRAP {:kind :signal :signal :SIGILL}' \
    -- $SIGBLOCK 4 $B/zevo-testapp print-trap out
  expect iso-blocked-sigalrm status=120 stderr='ZEVO_TRAP {:kind :signal :signal :SIGALRM}' \
    -- $SIGBLOCK 14 /bin/env ZEVO_WALL_SECONDS=1 $B/zevo-testapp loop
  expect iso-blocked-every-trapping-signal status=120 stderr="$SEGV" \
    -- $SIGBLOCK 4,5,7,8,11,14,24,31 $B/zevo-testapp recurse
else
  fail iso-programs "zevo-testapp or zevo-isoapp missing from the image"
fi

# ---------------------------------------------------------------- Landlock
# This kernel has Landlock ABI 2: files only (no port rules, no scoping).
# Raw system calls of the application, which the filter admits once a root is
# granted, are refused by the kernel outside the root; inside it they work.
# Ports are enforced by the runtime alone here: a raw connect or bind to a
# port outside the grants goes through.
if [ -x $B/zevo-isoapp ]; then
  expect ll-required status=0 stdout=ran stderr-empty -- env ZEVO_LANDLOCK=required $B/zevo-testapp print ran
  expect ll-bad-setting status=2 stdout-empty stderr-empty -- env ZEVO_LANDLOCK=yes $B/zevo-testapp print ran
  mkdir -p /tmp/llroot /tmp/llout
  printf in >/tmp/llroot/file
  printf out >/tmp/llout/file
  LL="env ZEVO_CAP_RESOURCES_35=/tmp/llroot $B/zevo-isoapp"
  expect ll-open-inside status=0 stdout=ok -- $LL open /tmp/llroot/file
  expect ll-open-outside status=0 stdout='error 13' -- $LL open /tmp/llout/file
  expect ll-open-elsewhere status=0 stdout='error 13' -- $LL open /zevo/lib.sh
  expect ll-create-outside status=0 stdout='error 13' -- $LL create /tmp/llout/new
  expect ll-remove-outside status=0 stdout='error 13' -- $LL remove /tmp/llout/file
  expect ll-rename-outside status=0 stdout='error 13' -- $LL rename /tmp/llout/file /tmp/llout/moved
  expect ll-move-out-of-root status=0 stdout-has=error -- $LL rename /tmp/llroot/file /tmp/llout/moved
  check_sh ll-outside-untouched '[ ! -e /tmp/llout/new ] && [ ! -e /tmp/llout/moved ] &&
    [ "$(cat /tmp/llout/file)" = out ] && [ "$(cat /tmp/llroot/file)" = in ]'
  expect ll-create-inside status=0 stdout=ok -- $LL create /tmp/llroot/new
  expect ll-rename-inside status=0 stdout=ok -- $LL rename /tmp/llroot/new /tmp/llroot/renamed
  expect ll-remove-inside status=0 stdout=ok -- $LL remove /tmp/llroot/renamed
  bg_start ll-listener nc -l -p 18731
  if wait_listen 18731 10; then
    NET="env ZEVO_ALLOW=37,38,43,45 ZEVO_CAP_RESOURCES_45=127.0.0.1:18730 ZEVO_CAP_RESOURCES_43=127.0.0.1:18732 $B/zevo-isoapp"
    expect ll-connect-fallback status=0 stdout=ok -- $NET connect 18731
    expect ll-bind-fallback status=0 stdout=ok -- $NET bind 18733
  else
    fail ll-listener "no listener on 18731"
  fi
  bg_stop ll-listener
fi

# Filesystem confinement through the real openat2, under the filter.
if [ -x $B/zevo-fsapp ]; then
  mkdir -p /tmp/vmroot/sub /tmp/outside
  printf hello >/tmp/vmroot/a.txt
  printf secret >/tmp/outside/secret.txt
  ln -s /tmp/outside /tmp/vmroot/abs
  ln -s ../outside /tmp/vmroot/rel
  ln -s /tmp/outside/secret.txt /tmp/vmroot/last
  FS="env ZEVO_CAP_RESOURCES_35=/tmp/vmroot $B/zevo-fsapp"
  ILL='ZEVO_TRAP {:kind :signal :signal :SIGILL}'
  expect fs-read status=0 stdout=5:hello -- $FS s /tmp/vmroot/a.txt
  expect fs-read-relative status=0 stdout=5:hello -- sh -c "cd /tmp/vmroot/sub && exec $FS s ../a.txt"
  expect fs-replace status=0 stdout=2:hi -- $FS s /tmp/vmroot/sub/new.txtWRITE_SEPhi
  check_sh fs-replace-wrote '[ "$(cat /tmp/vmroot/sub/new.txt)" = hi ]'
  # A replace renames a new file over the old one: same mode, no temporary left.
  printf old >/tmp/vmroot/keep.txt
  chmod 600 /tmp/vmroot/keep.txt
  expect fs-replace-existing status=0 stdout=3:new -- $FS s /tmp/vmroot/keep.txtWRITE_SEPnew
  check_sh fs-replace-renamed '[ "$(cat /tmp/vmroot/keep.txt)" = new ] &&
    [ "$(stat -c %a /tmp/vmroot/keep.txt)" = 600 ] && ! ls -A /tmp/vmroot | grep -q zevo-tmp'
  # A file as a root: read, never written, nothing beside it.
  FILE_FS="env ZEVO_CAP_RESOURCES_35=/tmp/vmroot/a.txt $B/zevo-fsapp"
  expect fs-file-root-read status=0 stdout=5:hello -- $FILE_FS s /tmp/vmroot/a.txt
  expect fs-file-root-no-write status=120 stderr="$ILL" -- $FILE_FS s /tmp/vmroot/a.txtWRITE_SEPx
  expect fs-file-root-no-neighbour status=0 stdout=1:0 -- $FILE_FS s /tmp/vmroot/keep.txtEXISTS_SEP
  for link in abs rel; do
    expect "fs-escape-$link" status=120 stdout-empty stderr="$ILL" -- $FS s "/tmp/vmroot/$link/secret.txt"
    expect "fs-escape-$link-exists" status=0 stdout=1:0 -- $FS s "/tmp/vmroot/$link/secret.txtEXISTS_SEP"
  done
  expect fs-last-link status=120 stderr="$ILL" -- $FS s /tmp/vmroot/last
  expect fs-outside-root status=120 stderr="$ILL" -- $FS s /tmp/outside/secret.txt
  expect fs-write-escape status=120 stderr="$ILL" -- $FS s /tmp/vmroot/abs/newWRITE_SEPx
  check_sh fs-write-escape-nothing '[ ! -e /tmp/outside/new ]'

  # The same where a policy answers openat2 with ENOSYS (systemd's DynamicUser=) or
  # EPERM: opens go by components, with the same answers; Landlock still confines.
  REFUSE=/zevo/files/refuse
  ln -s sub /tmp/vmroot/sublink
  printf beta >/tmp/vmroot/sub/b.txt
  for err in 38 1; do
    NO2="$REFUSE 437 $err /bin/env ZEVO_CAP_RESOURCES_35=/tmp/vmroot $B/zevo-fsapp"
    expect "fs-components-$err-read" status=0 stdout=5:hello -- $NO2 s /tmp/vmroot/a.txt
    expect "fs-components-$err-inner-link" status=0 stdout=4:beta -- $NO2 s /tmp/vmroot/sublink/b.txt
    expect "fs-components-$err-replace" status=0 stdout=2:hi -- $NO2 s /tmp/vmroot/sub/c.txtWRITE_SEPhi
    for link in abs rel; do
      expect "fs-components-$err-escape-$link" status=0 stdout=1:0 \
        -- $NO2 s "/tmp/vmroot/$link/secret.txtEXISTS_SEP"
    done
    expect "fs-components-$err-last-link" status=120 stderr="$ILL" -- $NO2 s /tmp/vmroot/last
  done
  check_sh fs-components-no-temporary '! ls -A /tmp/vmroot /tmp/vmroot/sub | grep -q zevo-tmp'

  # A file root stays bound to the file found at start: renamed over meanwhile (the
  # program held at its pause by a reader that stops reading), it is refused, as
  # Landlock, which holds the file itself, refuses it too.
  printf alpha >/tmp/vmroot/bound.txt
  printf swapped >/tmp/vmroot/bound.new
  rm -f /tmp/bound.fifo && mkfifo /tmp/bound.fifo
  bg_start fs-bound sh -c "exec env ZEVO_CAP_RESOURCES_35=/tmp/vmroot/bound.txt ZEVO_EXPLAIN=1 \
    $B/zevo-fsapp s /tmp/vmroot/bound.txt p - s /tmp/vmroot/bound.txtEXISTS_SEP \
    s /tmp/vmroot/bound.txt >/tmp/bound.fifo"
  exec 7</tmp/bound.fifo
  read -r first <&7
  mv /tmp/vmroot/bound.new /tmp/vmroot/bound.txt
  tail -n 1 <&7 >/tmp/bound.rest
  exec 7<&-
  check_sh fs-bound-first "[ '$first' = 5:alpha ]"
  expect_done fs-bound-replaced fs-bound status=120 stderr-has='the file there now is not the one found at start'
  check_sh fs-bound-exists-0 '[ "$(cat /tmp/bound.rest)" = 1:0 ]'
else
  fail fs-programs "zevo-fsapp missing from the image"
fi

# ---------------------------------------------------------------- ending a run
# A Landlock version query refused by a policy: the default mode runs without it,
# required refuses to start, naming the setting as given.
expect ll-policy-eperm-default status=0 stdout=ran stderr-empty \
  -- /zevo/files/refuse 444 1 $B/zevo-testapp print ran
expect ll-policy-eperm-required status=1 stdout-empty \
  stderr-has='ZEVO_LANDLOCK=required, but a policy around the process refuses Landlock' \
  -- /zevo/files/refuse 444 1 /bin/env ZEVO_LANDLOCK=required ZEVO_EXPLAIN=1 $B/zevo-testapp print ran
# Standard output a pipe whose reader has stalled: a stop and the wall-clock limit
# end the run at once (the write is interrupted, what is left is tried for a second).
BIG=$(head -c 120000 /dev/zero | tr '\0' x)
rm -f /tmp/stall.fifo && mkfifo /tmp/stall.fifo
exec 8<>/tmp/stall.fifo
bg_start stall-term sh -c "exec $B/zevo-testapp print $BIG >/tmp/stall.fifo"
sleep 1
kill -TERM "$(cat $VM_TMP/stall-term.pid)"
if bg_wait stall-term 10; then
  _vm_assert stall-term-ends status=143 stderr-empty
else
  fail stall-term-ends "still running 10 s after SIGTERM"
fi
bg_start stall-wall sh -c "exec env ZEVO_WALL_SECONDS=1 $B/zevo-testapp print $BIG >/tmp/stall.fifo"
if bg_wait stall-wall 10; then
  _vm_assert stall-wall-ends status=120 stderr='ZEVO_TRAP {:kind :signal :signal :SIGALRM}'
else
  fail stall-wall-ends "still running 10 s after the wall-clock limit"
fi
exec 8<&-
# SIGHUP, the reload: the run ends as a normal end, status 0.
bg_start reload $B/zevo-testapp print-loop before-reload
sleep 1
kill -HUP "$(cat $VM_TMP/reload.pid)"
expect_done reload-status-0 reload status=0 stdout=before-reload stderr-empty

# A loopback listen/accept/read/write/close through the network capability,
# under the filter.
if [ -x $B/zevo-netapp ]; then
  printf hi >/tmp/vm-hi
  bg_start net-server env ZEVO_ALLOW=37,38,43,44,46,47 ZEVO_CAP_RESOURCES_43=127.0.0.1:18720 \
    $B/zevo-netapp 43 127.0.0.1:18720 44 '1 20000' 46 '2 100 20000' 47 '2 6f6b' 47 2
  if wait_listen 18720 20; then
    pass net-listens
    expect net-client stdout=ok stdin=/tmp/vm-hi -- nc -w 10 127.0.0.1 18720
    expect_done net-server-done net-server status=0 stderr-empty \
      stdout="$(printf '1\n2\n6869\n2\nclosed\n')"
  else
    fail net-listens "no listener on 18720"
    bg_stop net-server
    _vm_show stderr "$VM_TMP/net-server.err"
  fi
else
  fail net-programs "zevo-netapp missing from the image"
fi

# ==== node-console ==========================================================
# The console serves a page with the system-call filter in force (it is
# required on a kernel with seccomp), reading the page from its asset
# directory and a selmir client file from /runtime/src.
if [ -x /zevo/bin/node-console ]; then
  NC_DIR=/tmp/console
  mkdir -p $NC_DIR /runtime/src
  printf '<!DOCTYPE html>\n<title>vm</title>\n' >$NC_DIR/index.html
  printf 'body { margin: 0; }\n' >/runtime/src/selmir-client-consent.css
  NC_TAIL="\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src 'none'; font-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n\r\n"
  # nc_expect FILE STATUS TYPE BODYFILE: the exact response bytes.
  nc_expect() {
    printf "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d$NC_TAIL" \
      "$2" "$3" "$(wc -c <"$4")" >"$1"
    cat "$4" >>"$1"
  }
  printf 'Not found\n' >/tmp/nc-404-body
  nc_expect /tmp/nc-index '200 OK' 'text/html; charset=utf-8' $NC_DIR/index.html
  nc_expect /tmp/nc-css '200 OK' 'text/css; charset=utf-8' /runtime/src/selmir-client-consent.css
  nc_expect /tmp/nc-404 '404 Not Found' 'text/plain' /tmp/nc-404-body
  printf 'GET / HTTP/1.1\r\nHost: vm\r\n\r\n' >/tmp/nc-req-index
  printf 'GET /selmir-client-consent.css HTTP/1.0\r\n\r\n' >/tmp/nc-req-css
  printf 'GET /../etc/passwd HTTP/1.1\r\n\r\n' >/tmp/nc-req-404

  # The deployed settings (the unit's Environment= lines, in /zevo/files/node-console.env),
  # with the asset root of this machine.
  NC_ENV=$(sed "s|/usr/local/share/oruvane/console|$NC_DIR|" /zevo/files/node-console.env)
  # shellcheck disable=SC2086
  bg_start console env $NC_ENV /zevo/bin/node-console $NC_DIR
  if wait_listen 18714 30; then
    pass console-listens
    check_sh console-filter-in-force \
      "grep -q '^Seccomp:[[:space:]]*2\$' /proc/\$(cat $VM_TMP/console.pid)/status"
    expect console-index stdout-file=/tmp/nc-index stdin=/tmp/nc-req-index -- nc -w 10 127.0.0.1 18714
    expect console-client-file stdout-file=/tmp/nc-css stdin=/tmp/nc-req-css -- nc -w 10 127.0.0.1 18714
    expect console-not-found stdout-file=/tmp/nc-404 stdin=/tmp/nc-req-404 -- nc -w 10 127.0.0.1 18714
    bg_stop console
    # Still serving when stopped: killed, with no trap (a filtered call would be SIGSYS); the
    # banner was written when the console first waited.
    _vm_assert console-no-trap status=137 \
      "stdout=Oruvane node console: static assets only; no application API" stderr-empty
  else
    fail console-listens "no listener on 18714"
    bg_stop console
    _vm_show stderr "$VM_TMP/console.err"
  fi

  # Socket activation on the real kernel: the listening socket is made once
  # and passed to two starts in turn; a client that connects between them
  # waits in its queue and is answered by the second.
  # shellcheck disable=SC2086
  bg_start activated /zevo/bin/zevo-activate 18714 2 /bin/env $NC_ENV /zevo/bin/node-console $NC_DIR
  if wait_listen 18714 30 && _vm_poll 100 sh -c "pidof node-console >/dev/null"; then
    expect console-activated stdout-file=/tmp/nc-index stdin=/tmp/nc-req-index -- nc -w 10 127.0.0.1 18714
    check_sh console-activated-filter-in-force \
      "grep -q '^Seccomp:[[:space:]]*2\$' /proc/\$(pidof node-console)/status"
    kill -KILL "$(pidof node-console)"
    expect console-activated-restart stdout-file=/tmp/nc-css stdin=/tmp/nc-req-css -- nc -w 10 127.0.0.1 18714
    kill -TERM "$(pidof node-console)" 2>/dev/null
    bg_stop activated
  else
    fail console-activated "no activated console on 18714"
    bg_stop activated
    _vm_show stderr "$VM_TMP/activated.err"
  fi
else
  fail console-program "node-console missing from the image"
fi

# ---------------------------------------------------------------- hostwatch
# hostwatch with its unit's settings (/zevo/files/hostwatch.env, written by
# unitenv.py; output directory /tmp/hostwatch-out) on the real kernel with the
# filter in force: the two /proc files as file roots and nothing else of
# /proc, the output file replaced whole, trigger connections closed without a
# byte, each document printed as it is taken, a SIGTERM stop, and a full
# output filesystem.
if [ -x /zevo/bin/hostwatch ] && [ -f /zevo/files/hostwatch.env ]; then
  HW_OUT=/tmp/hostwatch-out
  HW_FILE=$HW_OUT/observation.json
  HW_ENV=$(tr '\n' ' ' </zevo/files/hostwatch.env)
  HW_ROOTS=$(sed -n 's/^ZEVO_CAP_RESOURCES_35=//p' /zevo/files/hostwatch.env)
  HW_ILL='ZEVO_TRAP {:kind :signal :signal :SIGILL}'
  HW_REFUSAL='hostwatch: invalid local label/run/output; not started'
  mkdir -p $HW_OUT
  check_sh hostwatch-unit-roots "[ '$HW_ROOTS' = /proc/meminfo:/proc/uptime:$HW_OUT ]"
  # The unit's ZEVO_EXPLAIN=1 names the refused argument and its rule on standard error.
  expect hostwatch-refusal status=2 stdout="$HW_REFUSAL" \
    stderr-has='zevo: the host label "vm.node" is not a token' \
    -- env $HW_ENV /zevo/bin/hostwatch vm.node vm-run $HW_OUT
  expect hostwatch-refusal-request-word status=2 stdout="$HW_REFUSAL" \
    stderr-has="zevo: the output directory \"${HW_OUT}APPEND_SEP\" holds a filesystem request word" \
    -- env $HW_ENV /zevo/bin/hostwatch vm-node vm-run ${HW_OUT}APPEND_SEP
  check hostwatch-refusal-wrote-nothing test ! -e $HW_FILE

  # What the grant reaches: the two files, and nothing else of /proc.
  HW_FS="env ZEVO_ALLOW=35,37,38 ZEVO_CAP_RESOURCES_35=$HW_ROOTS $B/zevo-fsapp"
  expect hostwatch-grant-reads status=0 stderr-empty stdout-has=MemTotal: \
    -- $HW_FS s /proc/meminfo s /proc/uptime
  for p in self/environ self/status 1/environ; do
    expect "hostwatch-grant-refuses-$(echo $p | tr / -)" status=120 stdout-empty \
      stderr="$HW_ILL" -- $HW_FS s /proc/$p
  done

  hw_total=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
  # hostwatch_doc SEQ [FILE]: the file holds exactly the document with that sequence.
  hostwatch_doc() {
    grep -Exq '\{"schema":"oruvane\.node\.local-observation\.v1","hostLabel":"vm-node","runId":"vm-run","sequence":'"$1"',"linuxUptimeSeconds":(0|[1-9][0-9]*),"memoryTotalKiB":'"$hw_total"',"memoryAvailableKiB":(0|[1-9][0-9]*),"source":"native-procfs","scope":"linux-vm","enrollment":"unregistered","signed":false,"cellRuntime":false,"peerCount":null,"cellCount":null,"economicState":"unconnected"\}' "${2:-$HW_FILE}" 2>/dev/null &&
      [ "$(wc -l <"${2:-$HW_FILE}")" = 1 ]
  }
  hostwatch_printed() {
    [ "$(wc -l <$VM_TMP/hostwatch.out)" -ge "$1" ]
  }
  bg_start hostwatch env $HW_ENV /zevo/bin/hostwatch vm-node vm-run $HW_OUT
  if wait_listen 18716 30 && _vm_poll 300 hostwatch_doc 1; then
    pass hostwatch-first-observation
    check_sh hostwatch-filter-in-force \
      "grep -q '^Seccomp:[[:space:]]*2\$' /proc/\$(cat $VM_TMP/hostwatch.pid)/status"
    for seq in 2 3 4; do
      expect hostwatch-trigger-$seq status=0 stdout-empty -- nc -w 10 127.0.0.1 18716
      if _vm_poll 100 hostwatch_doc $seq; then
        pass hostwatch-observation-$seq
      else
        fail hostwatch-observation-$seq "observation.json: $(cat $HW_FILE 2>&1)"
      fi
    done
    if _vm_poll 100 hostwatch_printed 4; then
      pass hostwatch-printed-while-running
    else
      fail hostwatch-printed-while-running "$(wc -l <$VM_TMP/hostwatch.out) lines printed"
    fi
    check_sh hostwatch-no-temporary "[ \"\$(ls -A $HW_OUT)\" = observation.json ]"
    kill -TERM "$(cat $VM_TMP/hostwatch.pid)"
    expect_done hostwatch-sigterm hostwatch status=143 stderr-empty
    if [ "$(grep -cF '{"schema":' $VM_TMP/hostwatch.out)" = 4 ] &&
      [ "$(wc -l <$VM_TMP/hostwatch.out)" = 4 ]; then
      pass hostwatch-sigterm-kept-documents
    else
      fail hostwatch-sigterm-kept-documents "standard output:"
      _vm_show stdout $VM_TMP/hostwatch.out
    fi
  else
    fail hostwatch-first-observation "no listener on 18716 or no observation 1"
    bg_stop hostwatch
    _vm_show stderr "$VM_TMP/hostwatch.err"
  fi

  # A full output filesystem (one page): the first document fits, the second
  # cannot be written; the first stays, no temporary is left, plain trap.
  HW_SMALL=/tmp/hostwatch-small
  mkdir -p $HW_SMALL
  if mount -t tmpfs -o size=4k hostwatch-small $HW_SMALL; then
    bg_start hostwatch-full env $(echo "$HW_ENV" | sed "s#$HW_OUT#$HW_SMALL#g") \
      /zevo/bin/hostwatch vm-node vm-run $HW_SMALL
    if wait_listen 18716 30 && _vm_poll 300 hostwatch_doc 1 $HW_SMALL/observation.json; then
      expect hostwatch-full-trigger status=0 stdout-empty -- nc -w 10 127.0.0.1 18716
      # The unit's ZEVO_EXPLAIN=1 names the cause before the trap line.
      expect_done hostwatch-full-trap hostwatch-full status=120 stderr="zevo: cannot replace \"$HW_SMALL/observation.json\": ENOSPC (no space left on device) (zevo $(cat /zevo/files/VERSION))
$HW_ILL"
      if hostwatch_doc 1 $HW_SMALL/observation.json; then
        pass hostwatch-full-kept-document
      else
        fail hostwatch-full-kept-document "$(cat $HW_SMALL/observation.json 2>&1)"
      fi
      check_sh hostwatch-full-no-temporary "[ \"\$(ls -A $HW_SMALL)\" = observation.json ]"
    else
      fail hostwatch-full-first-observation "no listener on 18716 or no observation 1"
      bg_stop hostwatch-full
      _vm_show stderr "$VM_TMP/hostwatch-full.err"
    fi
    umount $HW_SMALL
  else
    fail hostwatch-full-mount "cannot mount a small tmpfs"
  fi
else
  fail hostwatch-program "hostwatch or its settings missing from the image"
fi


# ---------------------------------------------------------------- clock, entropy, digest
# Wires 7, 23 and 3 with the filter in force: getrandom admitted through
# wire 23 alone (no filesystem root), clock_gettime always.
if [ -x $B/zevo-miscapp ]; then
  expect misc-entropy status=0 stderr-empty -- env ZEVO_ALLOW=23,37,38 $B/zevo-miscapp r 32 r 1
  cp $VM_OUT $VM_TMP/misc-entropy
  check_sh misc-entropy-hex "head -n 1 $VM_TMP/misc-entropy | grep -Eqx '64:[0-9a-f]{64}' &&
    tail -n 1 $VM_TMP/misc-entropy | grep -Eqx '2:[0-9a-f]{2}'"
  expect misc-clock status=0 stderr-empty \
    -- env ZEVO_ALLOW=7,37,38 $B/zevo-miscapp c monotonic c wall c monotonic
  misc_clock_ok() {
    m1=$(sed -n '1s/^[0-9]*://p' $VM_OUT)
    w=$(sed -n '2s/^[0-9]*://p' $VM_OUT)
    m2=$(sed -n '3s/^[0-9]*://p' $VM_OUT)
    now=$(date +%s)
    [ -n "$m1" ] && [ -n "$w" ] && [ -n "$m2" ] && [ "$m1" -le "$m2" ] &&
      [ $((w / 1000)) -le "$now" ] && [ $((w / 1000)) -ge $((now - 30)) ]
  }
  if misc_clock_ok; then pass misc-clock-values; else fail misc-clock-values "$(cat $VM_OUT)"; fi
  expect misc-digest status=0 stderr-empty \
    stdout='64:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad' \
    -- env ZEVO_ALLOW=3,37,38 $B/zevo-miscapp d abc
else
  fail misc-program "zevo-miscapp missing from the image"
fi

# ---------------------------------------------------------------- spawn
# The spawn server is forked before the filter: spawning works while the
# runtime process runs filtered, the server and the started program run
# unfiltered, and the program cannot gain privileges. Every spawn runs in a
# PID namespace of its own, below a reaper (its process 1), so ids a program
# sees are that namespace's: what a spawn leaves behind is looked for by a mark
# in the environment of its processes (VM_SPAWN_MARK=...).
if [ -x $B/zevo-spawnapp ] && [ -x $B/zevo-confine ]; then
  SP_ENV="ZEVO_ALLOW=20,37,38 ZEVO_CAP_RESOURCES_20=/bin/echo:/bin/sh ZEVO_SPAWN_ENV=PATH"
  SP="env $SP_ENV $B/zevo-spawnapp"
  expect spawn-echo status=0 stderr-empty stdout="$(printf '11:0\nvm-spawn\n')" -- $SP '/bin/echoARG_SEPvm-spawn'
  expect spawn-refused status=126 stdout-empty \
    stderr='ZEVO_TRAP {:kind :capability :capability :process/spawn :reason :spawn/program-not-granted}' \
    -- $SP '/bin/catARG_SEP/etc/passwd'

  # sp_children PID: the ids of PID's children. sp_gone MARK: no process
  # carries the mark.
  sp_children() {
    grep -l "^PPid:[[:space:]]*$1\$" /proc/[0-9]*/status 2>/dev/null | sed 's#^/proc/\([0-9]*\)/status$#\1#'
  }
  # sp_started PID NAME: the background program NAME (PID) has a child, or has ended.
  sp_started() {
    [ -n "$(sp_children "$1")" ] || _vm_bg_finished "$2"
  }
  sp_gone() {
    ! grep -l "VM_SPAWN_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | grep -q .
  }
  sp_chain() {
    _sp_server=$(sp_children "$1")
    [ -n "$_sp_server" ] && _sp_reaper=$(sp_children "$_sp_server") &&
      [ -n "$_sp_reaper" ] && _sp_program=$(sp_children "$_sp_reaper") && [ -n "$_sp_program" ]
  }

  # While a program runs: runtime, server, reaper, program. The runtime runs
  # filtered, the others do not; the program's parent is process 1.
  rm -f /tmp/sp-go
  bg_start spawn-chain $SP '/bin/shARG_SEP-cARG_SEPwhile [ ! -e /tmp/sp-go ]; do sleep 0.1; done; echo $PPID $(grep ^Seccomp: /proc/self/status) $(grep ^NoNewPrivs: /proc/self/status)'
  if _vm_poll 100 sp_chain "$(cat $VM_TMP/spawn-chain.pid)"; then
    modes=
    for pid in "$(cat $VM_TMP/spawn-chain.pid)" "$_sp_server" "$_sp_reaper"; do
      modes="$modes $(sed -n 's/^Seccomp:[[:space:]]*//p' /proc/$pid/status)"
    done
    if [ "$modes" = " 2 0 0" ]; then pass spawn-filter-runtime-only; else fail spawn-filter-runtime-only "filter modes$modes"; fi
  else
    fail spawn-filter-runtime-only "no runtime, server, reaper and program"
  fi
  touch /tmp/sp-go
  expect_done spawn-chain spawn-chain status=0 stderr-empty stdout-line='1 Seccomp: 0 NoNewPrivs: 1'

  # No process a spawn starts outlives the spawn: a background job, one in a
  # new session, one whose parent has exited. Each marks itself ready and the
  # shell waits for it.
  JOB="sh -c 'touch /tmp/sp-ready; exec sleep 100' </dev/null >/dev/null 2>&1"
  WAIT='while [ ! -e /tmp/sp-ready ]; do sleep 0.1; done'
  for name in background session orphan; do
    case $name in
      background) form="VM_SPAWN_MARK=$name $JOB &" ;;
      session) form="VM_SPAWN_MARK=$name setsid $JOB &" ;;
      orphan) form="(VM_SPAWN_MARK=$name $JOB &)" ;;
    esac
    rm -f /tmp/sp-ready
    expect "spawn-tree-$name" status=0 stderr-empty stdout="$(printf '2:0\n\n')" \
      -- $SP "/bin/shARG_SEP-cARG_SEP$form
$WAIT"
    if [ -e /tmp/sp-ready ] && sp_gone $name; then
      pass "spawn-tree-$name-gone"
    else
      fail "spawn-tree-$name-gone" "the job never ran, or is still running"
    fi
  done

  # A hostile program: leaves a detached job (double fork, new session), then
  # tries to kill the server and the runtime process (their ids written by the
  # suite) and its parent. The kills fail (the ids do not exist in its
  # namespace; its parent, the reaper, ignores the signal from inside), the
  # spawn and the next one complete, and the job is gone. Then the same where
  # the kernel offers less (zevo-confine): with no /proc at all (the namespace
  # needs none), as another user (in a user namespace of the server's own),
  # and with no namespaces, where this kernel (Landlock ABI 2, no signal
  # scoping) leaves the server no way to hold the tree: refused.
  HOSTILE="(VM_SPAWN_MARK=hostile setsid $JOB &)
while [ ! -e /tmp/sp-ids ] || [ ! -e /tmp/sp-ready ]; do sleep 0.1; done
read -r server runtime </tmp/sp-ids
kill -9 \$server 2>/dev/null; a=\$?; kill -9 \$runtime 2>/dev/null; b=\$?; kill -9 \$PPID 2>/dev/null; echo \$a \$b \$?"
  for host in plain no-proc other-user no-namespaces; do
    case $host in
      plain) confine= ;;
      no-proc) confine=-p ;;
      other-user) confine='-u 65534' ;;
      no-namespaces) confine=-n ;;
    esac
    rm -f /tmp/sp-ready /tmp/sp-ids
    # shellcheck disable=SC2086
    bg_start spawn-hostile-$host $B/zevo-confine $confine /bin/env $SP_ENV $B/zevo-spawnapp \
      "/bin/shARG_SEP-cARG_SEP$HOSTILE" '/bin/echoARG_SEPafter'
    runtime=$(cat $VM_TMP/spawn-hostile-$host.pid)
    if _vm_poll 100 sp_started "$runtime" spawn-hostile-$host && ! _vm_bg_finished spawn-hostile-$host; then
      echo "$(sp_children "$runtime") $runtime" >/tmp/sp-ids.tmp
      mv /tmp/sp-ids.tmp /tmp/sp-ids
    fi
    if [ $host = no-namespaces ]; then
      expect_done spawn-hostile-$host spawn-hostile-$host status=126 stdout-empty \
        stderr='ZEVO_TRAP {:kind :capability :capability :process/spawn :reason :spawn/isolation-unavailable}'
    else
      expect_done spawn-hostile-$host spawn-hostile-$host status=0 stderr-empty \
        stdout="$(printf '8:0\n1 1 0\n\n8:0\nafter\n')"
      if [ -e /tmp/sp-ready ] && sp_gone hostile; then
        pass spawn-hostile-$host-gone
      else
        fail spawn-hostile-$host-gone "the job never ran, or is still running"
      fi
    fi
  done

  # Standard error: the first 16,384 bytes reach the runtime's, the rest is dropped.
  expect spawn-stderr-flood status=0 stdout="$(printf '7:0\ndone\n')" \
    -- $SP '/bin/shARG_SEP-cARG_SEPyes 0123456789 | head -c 5000000 >&2; echo done'
  cp "$VM_ERR" "$VM_TMP/flood.err"
  check_sh spawn-stderr-bounded "[ \$(wc -c <$VM_TMP/flood.err) = 16384 ]"
  # The end of the runtime process ends the spawn in progress.
  rm -f /tmp/sp-ready
  bg_start spawn-gone $SP "/bin/shARG_SEP-cARG_SEP(VM_SPAWN_MARK=gone $JOB &)
$WAIT; sleep 100"
  if _vm_poll 100 test -e /tmp/sp-ready; then
    bg_stop spawn-gone
    if _vm_poll 100 sp_gone gone; then
      pass spawn-runtime-gone
    else
      fail spawn-runtime-gone "marked processes still running"
    fi
  else
    fail spawn-runtime-gone "the spawned shell never started its job"
    bg_stop spawn-gone
  fi
else
  fail spawn-program "zevo-spawnapp or zevo-confine missing from the image"
fi

vm_done
