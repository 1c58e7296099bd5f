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

vm_done
