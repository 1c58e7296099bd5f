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
else
  fail iso-programs "zevo-testapp or zevo-isoapp missing from the image"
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
else
  fail fs-programs "zevo-fsapp missing from the image"
fi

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

  bg_start console env ZEVO_ALLOW=35,37,38,43,44,46,47 ZEVO_CAP_RESOURCES_43=0.0.0.0:18714 \
    ZEVO_CAP_RESOURCES_35=$NC_DIR:/runtime/src /zevo/bin/node-console $NC_DIR
  if wait_listen 18714 30; then
    pass console-listens
    check_sh console-filter-in-force \
      "grep -q '^Seccomp:[[:space:]]*2\$' /proc/\$(cat $VM_TMP/console.pid)/status"
    expect console-index stdout-file=/tmp/nc-index stdin=/tmp/nc-req-index -- nc -w 10 127.0.0.1 18714
    expect console-client-file stdout-file=/tmp/nc-css stdin=/tmp/nc-req-css -- nc -w 10 127.0.0.1 18714
    expect console-not-found stdout-file=/tmp/nc-404 stdin=/tmp/nc-req-404 -- nc -w 10 127.0.0.1 18714
    bg_stop console
    # Still serving when stopped: killed, with no trap (a filtered call would be SIGSYS).
    _vm_assert console-no-trap status=137 stdout-empty stderr-empty
  else
    fail console-listens "no listener on 18714"
    bg_stop console
    _vm_show stderr "$VM_TMP/console.err"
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
  expect hostwatch-refusal status=2 stderr-empty stdout="$HW_REFUSAL" \
    -- env $HW_ENV /zevo/bin/hostwatch vm.node vm-run $HW_OUT
  expect hostwatch-refusal-request-word status=2 stderr-empty stdout="$HW_REFUSAL" \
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
      expect_done hostwatch-full-trap hostwatch-full status=120 stderr="$HW_ILL"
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
# unfiltered, and the program cannot gain privileges.
if [ -x $B/zevo-spawnapp ]; then
  SP_ENV="ZEVO_ALLOW=20,37,38 ZEVO_CAP_RESOURCES_20=/bin/echo:/bin/sh ZEVO_SPAWN_ENV=PATH"
  expect spawn-echo status=0 stderr-empty stdout="$(printf '11:0\nvm-spawn\n')" \
    -- env $SP_ENV $B/zevo-spawnapp '/bin/echoARG_SEPvm-spawn'
  # $PPID of the shell is the spawn server; its parent is the runtime process.
  expect spawn-filter-runtime-only status=0 stderr-empty \
    stdout-line='Seccomp: 2 Seccomp: 0 NoNewPrivs: 1' \
    -- env $SP_ENV $B/zevo-spawnapp '/bin/shARG_SEP-cARG_SEPr=$(cut -d" " -f4 /proc/$PPID/stat); echo $(grep ^Seccomp: /proc/$r/status) $(grep ^Seccomp: /proc/$PPID/status) $(grep ^NoNewPrivs: /proc/self/status)'
  expect spawn-refused status=126 stdout-empty \
    stderr='ZEVO_TRAP {:kind :capability :capability :process/spawn :reason :spawn/program-not-granted}' \
    -- env $SP_ENV $B/zevo-spawnapp '/bin/catARG_SEP/etc/passwd'
else
  fail spawn-program "zevo-spawnapp missing from the image"
fi

vm_done
