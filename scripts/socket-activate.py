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

The socket stays open until this script ends (SIGTERM or SIGINT ends it and
the running program). Status: the last program's exit status, 0 when it was
stopped, 1 when it could not be started again.
"""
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


def main():
    argv = sys.argv[1:]
    if "--" not in argv or len(argv) < 4:
        sys.exit(__doc__)
    cut = argv.index("--")
    opts, program = argv[:cut], argv[cut + 1:]
    socket_unit, service_unit = opts[0], opts[1]
    extra, launcher, starts, ready = {}, [], None, None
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
        else:
            sys.exit("socket-activate: unknown option %s" % opts[i])
        i += 2

    sock_cfg = unitenv.read_unit(socket_unit).get("Socket", [])
    m = re.fullmatch(r"(?:(\d+\.\d+\.\d+\.\d+):)?(\d+)", last(sock_cfg, "ListenStream", ""))
    if not m:
        sys.exit("socket-activate: %s needs an IPv4 ListenStream=" % socket_unit)
    address = (m.group(1) or "0.0.0.0", int(m.group(2)))
    svc = unitenv.read_unit(service_unit).get("Service", [])
    restart = last(svc, "Restart", "no")
    delay = seconds(last(svc, "RestartSec", "100ms"))
    prevent = {int(w) for w in (last(svc, "RestartPreventExitStatus", "") or "").split()}
    env = dict(unitenv.settings(service_unit), **extra)
    env["LISTEN_FDS"] = "1"
    env["LISTEN_FDNAMES"] = os.path.basename(socket_unit)

    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if last(sock_cfg, "NoDelay", "no") in ("yes", "true", "1"):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        s.bind(address)
    except OSError as e:
        sys.exit("socket-activate: cannot listen on %s:%d: %s" % (address + (e.strerror,)))
    s.listen(int(last(sock_cfg, "Backlog", str(socket.SOMAXCONN))))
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
    count, status = 0, 0
    while starts is None or count < starts:
        count += 1
        pid = os.fork()
        if pid == 0:
            os.dup2(s.fileno(), 3)
            os.set_inheritable(3, True)  # also when the socket was descriptor 3 already
            e = dict(env, LISTEN_PID=str(os.getpid()))
            try:
                os.execvpe(cmd[0], cmd, e)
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
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
