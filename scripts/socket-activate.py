#!/usr/bin/env python3
"""Runs a service the way its systemd units would: the socket unit's listening
socket is made once and passed to every start of the service as descriptor 3
(LISTEN_FDS=1, LISTEN_PID, LISTEN_FDNAMES), the service unit's ZEVO_*
Environment= lines are its configuration, and it is started again after it
ends as its Restart=, RestartSec= and RestartPreventExitStatus= say. For the
demo and the tests, where no systemd runs.

  socket-activate.py SOCKET_UNIT SERVICE_UNIT [options] -- PROGRAM [ARG ...]

  --env KEY=VALUE   add or override a setting (repeatable)
  --launcher CMD    put CMD in front of the program (e.g. an emulator)
  --starts N        stop after N starts (default: no limit)
  --ready FILE      write the listening address to FILE once the socket exists
  --bind SRC:DST    run the program in a private root holding only the
                    program and these paths (repeatable; see below)

With --bind, every start runs in a private root: a new mount namespace (and,
when not run as root, a user namespace mapping the caller to root, where the
kernel allows it) whose root directory is an empty in-memory filesystem
holding the program at its own path and each SRC at DST. A deployed layout
(the unit's paths, such as /runtime/src) is so made without touching the
machine's own directories or needing root.

The socket stays open until this script ends (SIGTERM or SIGINT ends it and
the running program). Status: the last program's exit status, 0 when it was
stopped, 1 when it could not be started again.
"""
import ctypes
import os
import re
import shlex
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unitenv  # noqa: E402


def last(entries, key, default=None):
    vals = [v for k, v in entries if k == key]
    return vals[-1] if vals else default


def seconds(text):
    m = re.fullmatch(r"\s*([\d.]+)\s*(ms|s|sec)?\s*", text or "0")
    if not m:
        sys.exit("socket-activate: cannot read the time %r" % text)
    return float(m.group(1)) / (1000 if m.group(2) == "ms" else 1)


CLONE_NEWNS, CLONE_NEWUSER = 0x00020000, 0x10000000
MS_BIND, MS_REC, MS_PRIVATE = 0x1000, 0x4000, 0x40000


def private_root(top, binds, program):
    """In the child, before exec: makes `top` (an empty directory) the root of
    a private mount namespace holding only the program and the binds."""
    libc = ctypes.CDLL(None, use_errno=True)

    def check(r, what):
        if r != 0:
            e = ctypes.get_errno()
            raise OSError(e, "%s: %s" % (what, os.strerror(e)))

    uid, gid = os.getuid(), os.getgid()
    check(libc.unshare(CLONE_NEWNS | (CLONE_NEWUSER if uid != 0 else 0)),
          "unshare (are user namespaces disabled? kernel.unprivileged_userns_clone)"
          if uid != 0 else "unshare")
    if uid != 0:
        with open("/proc/self/setgroups", "w") as f:
            f.write("deny")
        with open("/proc/self/uid_map", "w") as f:
            f.write("0 %d 1" % uid)
        with open("/proc/self/gid_map", "w") as f:
            f.write("0 %d 1" % gid)
    check(libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None), "make / private")
    check(libc.mount(b"tmpfs", top.encode(), b"tmpfs", 0, b"mode=0755"), "mount a tmpfs")
    for src, dst in binds + [(program, program)]:
        target = os.path.join(top, dst.lstrip("/"))
        if os.path.isdir(src):
            os.makedirs(target, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            open(target, "w").close()
        check(libc.mount(src.encode(), target.encode(), None, MS_BIND | MS_REC, None),
              "bind %s to %s" % (src, dst))
    os.chroot(top)
    os.chdir("/")


def main():
    argv = sys.argv[1:]
    if "--" not in argv or len(argv) < 4:
        sys.exit(__doc__)
    cut = argv.index("--")
    opts, program = argv[:cut], argv[cut + 1:]
    socket_unit, service_unit = opts[0], opts[1]
    extra, launcher, starts, ready, binds = {}, [], None, None, []
    i = 2
    while i < len(opts):
        if opts[i] == "--env":
            k, _, v = opts[i + 1].partition("=")
            extra[k] = v
        elif opts[i] == "--launcher":
            launcher = shlex.split(opts[i + 1])
        elif opts[i] == "--starts":
            starts = int(opts[i + 1])
        elif opts[i] == "--ready":
            ready = opts[i + 1]
        elif opts[i] == "--bind":
            src, _, dst = opts[i + 1].partition(":")
            if not (os.path.isabs(src) and os.path.isabs(dst) and os.path.exists(src)):
                sys.exit("socket-activate: --bind needs an existing absolute SRC and an "
                         "absolute DST: %s" % opts[i + 1])
            binds.append((os.path.realpath(src), dst))
        else:
            sys.exit("socket-activate: unknown option %s" % opts[i])
        i += 2

    svc = unitenv.read_unit(service_unit).get("Service", [])
    restart = last(svc, "Restart", "no")
    delay = seconds(last(svc, "RestartSec", "100ms"))
    prevent = {int(w) for w in (last(svc, "RestartPreventExitStatus", "") or "").split()}
    env = dict(unitenv.settings(service_unit), **extra)
    env["LISTEN_FDS"] = "1"
    env["LISTEN_FDNAMES"] = os.path.basename(socket_unit)

    try:
        address = unitenv.socket_address(socket_unit)
        s = unitenv.listening_socket(socket_unit)
    except ValueError as e:
        sys.exit("socket-activate: %s" % e)
    except OSError as e:
        sys.exit("socket-activate: cannot listen on %s:%d: %s" % (address + (e.strerror,)))
    if ready:
        with open(ready, "w") as f:
            f.write("%s:%d\n" % address)

    child = [0]

    def stop(signo, frame):
        if child[0]:
            try:
                os.kill(child[0], signal.SIGTERM)
            except ProcessLookupError:
                pass
        raise SystemExit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    cmd = launcher + program
    top = None
    if binds:
        if launcher:
            sys.exit("socket-activate: --bind runs the program itself; a launcher would be missing "
                     "from the private root")
        import tempfile
        top = tempfile.mkdtemp(prefix="socket-activate-root-")
        cmd[0] = os.path.realpath(cmd[0])
    try:
        count, status = 0, 0
        while starts is None or count < starts:
            count += 1
            pid = os.fork()
            if pid == 0:
                os.dup2(s.fileno(), 3)
                os.set_inheritable(3, True)  # also when the socket was descriptor 3 already
                e = dict(env, LISTEN_PID=str(os.getpid()))
                try:
                    if top:
                        private_root(top, binds, cmd[0])
                    os.execvpe(cmd[0], cmd, e)
                except OSError as err:
                    sys.stderr.write("socket-activate: cannot start %s: %s\n" % (cmd[0], err))
                finally:
                    os._exit(127)
            child[0] = pid
            _, wstatus = os.waitpid(pid, 0)
            child[0] = 0
            status = os.waitstatus_to_exitcode(wstatus)
            again = {"always": True, "on-success": status == 0,
                     "on-failure": status != 0}.get(restart, False)
            if not again or (status >= 0 and status in prevent):
                break
            time.sleep(delay)
    finally:
        if top:
            os.rmdir(top)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
