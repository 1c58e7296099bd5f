#!/usr/bin/python3
"""Siege benchmark: node-console and nginx under the same attack, side by side.

For each server in turn (the order alternates from round to round), within one
private network namespace:

- 20 silent connections are held open: connected, nothing sent; one the server
  closes is opened again at once;
- a connection flood (wrk, one new connection per request, as fast as it goes)
  runs for the whole measured period;
- meanwhile a normal client asks for one asset every 100 ms (/, /console.css,
  /console.js, /selmir-client-runtime.js in turn) for DURATION seconds, each
  request with a time-out, and checks status, length and body against the file.

node-console is the x86-64 build, run the way deploy/node-console.service runs
it: its ExecStart= command line and its ZEVO_* Environment= lines, the assets
installed where the unit looks for them, the unit's BindReadOnlyPaths= applied,
an unprivileged user (the unit's DynamicUser=), and a supervisor that does what
systemd does with the unit: start again after RestartSec= when it ends (not
after a status listed in RestartPreventExitStatus=), within the start rate limit
(StartLimitIntervalSec=/StartLimitBurst=, systemd's defaults when the unit sets
none). The launcher is chosen by --launcher:

- exec: the program opens its own listening socket (a plain service unit);
- socket: the supervisor holds the listening socket (ListenStream= of
  deploy/node-console.socket, else the unit's listen grant) and passes it to
  every start as descriptor 3 with LISTEN_FDS=1, LISTEN_PID and LISTEN_FDNAMES,
  as systemd's socket activation does.

The default is socket when deploy/node-console.socket exists, exec otherwise.
nginx runs from bench/node-console/nginx.conf.in (one worker, the same files
and headers, the connection closed after each response), started afresh for
every round.

Reported per server (medians over the rounds) with the ratio node-console /
nginx: the normal client's requests and failures (time-outs, refused, resets,
wrong bytes) and its latency p50/p99/max, where a failed request counts as the
full time-out; the flood's completed requests; how often the server closed a
silent connection; starts; and the peak resident set (VmHWM of
/proc/PID/status, sampled over every start while it runs).

usage (as root): bench/console-siege/siege.py [--rounds N] [--duration S] ...
"""
import argparse
import json
import os
import pwd
import re
import select
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import exchange  # noqa: E402
import unitenv  # noqa: E402
from unitenv import read_unit  # noqa: E402
ASSETS = os.path.join(ROOT, "assets")
NGINX_CONF = os.path.join(ROOT, "bench", "node-console", "nginx.conf.in")
NGINX_PORT = 18721
NS_MARK = "ZEVO_SIEGE_NETNS"
# The normal client's paths, asked for in turn, and the files that answer them
# (relative to the asset directory; the selmir client files lie in runtime/src).
PATHS = [("/", "index.html"), ("/console.css", "console.css"), ("/console.js", "console.js"),
         ("/selmir-client-runtime.js", "runtime/src/selmir-client-runtime.js")]
# systemd's defaults when a unit sets no start rate limit.
DEFAULT_START_LIMIT = (10.0, 5)
FAILURE_KINDS = ("timeout", "refused", "reset", "wrong")


def die(msg):
    sys.exit("siege: " + msg)


# ---- unit files ------------------------------------------------------------------------

def last(entries, key, default=None):
    vals = [v for k, v in entries if k == key]
    return vals[-1] if vals else default


def listed(entries, key):
    """A list setting: words of every assignment, an empty assignment clears it."""
    out = []
    for k, v in entries:
        if k == key:
            out = [] if v == "" else out + shlex.split(v)
    return out


def timespan(text):
    """Seconds of a systemd time span ("1", "500ms", "1min 30s"); None for infinity."""
    if text.strip() == "infinity":
        return None
    units = {"": 1, "s": 1, "sec": 1, "second": 1, "seconds": 1, "ms": 1e-3, "msec": 1e-3,
             "us": 1e-6, "usec": 1e-6, "m": 60, "min": 60, "minute": 60, "minutes": 60,
             "h": 3600, "hr": 3600, "hour": 3600, "hours": 3600}
    total, rest = 0.0, text.replace(" ", "")
    while rest:
        m = re.match(r"([\d.]+)([a-z]*)", rest)
        if not m or m.group(2) not in units:
            die("cannot read the time span %r" % text)
        total += float(m.group(1)) * units[m.group(2)]
        rest = rest[m.end():]
    return total


class ServiceUnit:
    """What the bench takes from the service unit."""

    def __init__(self, path):
        u = read_unit(path)
        svc, unit = u.get("Service", []), u.get("Unit", [])
        exec_start = last(svc, "ExecStart")
        if not exec_start:
            die("%s has no ExecStart=" % path)
        self.argv = shlex.split(exec_start.lstrip("-@:+!"))
        if len(self.argv) < 2 or not self.argv[1].startswith("/"):
            die("ExecStart= of %s names no asset directory" % path)
        self.env = {}
        for word in listed(svc, "Environment"):
            k, _, v = word.partition("=")
            if k.startswith("ZEVO_"):
                self.env[k] = v
        if last(svc, "EnvironmentFile"):
            die("EnvironmentFile= is not emulated")
        self.restart = last(svc, "Restart", "no")
        self.restart_sec = timespan(last(svc, "RestartSec", "100ms"))
        self.prevent = {int(w) for w in listed(svc, "RestartPreventExitStatus") if w.isdigit()}
        self.success = {0} | {int(w) for w in listed(svc, "SuccessExitStatus") if w.isdigit()}
        interval = last(unit, "StartLimitIntervalSec") or last(svc, "StartLimitInterval")
        burst = last(unit, "StartLimitBurst") or last(svc, "StartLimitBurst")
        self.start_limit = (DEFAULT_START_LIMIT[0] if interval is None else timespan(interval),
                            DEFAULT_START_LIMIT[1] if burst is None else int(burst))
        # BindReadOnlyPaths=SRC[:DST[:OPTIONS]] ("-" in front: ignore a missing source).
        self.binds = []
        for word in listed(svc, "BindReadOnlyPaths"):
            parts = word.lstrip("-").split(":")
            self.binds.append((parts[0], parts[1] if len(parts) > 1 else parts[0]))
        self.user = "nobody" if last(svc, "DynamicUser", "no") in ("yes", "true", "1") \
            else last(svc, "User", "root")

    def listen_grant(self):
        grant = self.env.get("ZEVO_CAP_RESOURCES_43", "")
        m = re.fullmatch(r"(\d+\.\d+\.\d+\.\d+):(\d+)", grant.split(",")[0])
        if not m:
            die("the unit grants no listen endpoint (ZEVO_CAP_RESOURCES_43=%r)" % grant)
        return m.group(1), int(m.group(2))

    def restarts_after(self, status):
        """Whether systemd starts the unit again after a run that ended with status
        (a wait status: exit code or signal)."""
        if os.WIFEXITED(status) and os.WEXITSTATUS(status) in self.prevent:
            return False
        clean = os.WIFEXITED(status) and os.WEXITSTATUS(status) in self.success
        signalled = os.WIFSIGNALED(status)
        return {"always": True, "on-success": clean, "on-failure": not clean,
                "on-abnormal": signalled, "on-abort": signalled and
                os.WTERMSIG(status) not in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM,
                                            signal.SIGPIPE)}.get(self.restart, False)


class SocketUnit:
    def __init__(self, path):
        try:
            self.address = unitenv.socket_address(path)
        except ValueError as e:
            die(str(e))
        self.path = path
        u = read_unit(path).get("Socket", [])
        self.backlog = int(last(u, "Backlog", str(socket.SOMAXCONN)))
        self.defer = last(u, "DeferAcceptSec")
        self.name = last(u, "FileDescriptorName", os.path.basename(path))

    def open(self):
        """The listening socket as systemd makes it from the unit."""
        return unitenv.listening_socket(self.path)


# ---- starting the program --------------------------------------------------------------

class ExecLauncher:
    """A plain service: the program opens its own listening socket."""
    name = "exec"

    def __init__(self, unit, world):
        self.unit, self.world = unit, world
        self.port = unit.listen_grant()[1]

    def describe(self):
        return "exec (the program listens itself)"

    def open(self):
        pass

    def spawn(self):
        return self._spawn("-", self.unit.env, ())

    def _spawn(self, fd, env, pass_fds):
        # The program is started straight from the forked child, as a service
        # manager starts it: no second interpreter between fork and exec, so a
        # restart costs what it costs under systemd.
        world, user, argv = self.world, self.unit.user, self.unit.argv
        pw = pwd.getpwnam(user)

        def become():
            e = dict(env)
            if fd != "-":
                os.dup2(int(fd), 3)
                os.set_inheritable(3, True)
                e["LISTEN_PID"] = str(os.getpid())
            os.chroot(world)
            os.chdir("/")
            os.setgroups([])
            os.setgid(pw.pw_gid)
            os.setuid(pw.pw_uid)
            os.execve(argv[0], argv, e)
        return subprocess.Popen(argv, env={}, pass_fds=pass_fds, preexec_fn=become,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def give_up(self):
        pass

    def close(self):
        pass


class SocketLauncher(ExecLauncher):
    """Socket activation: the supervisor holds the listening socket for the whole
    round and passes it to every start as descriptor 3."""
    name = "socket"

    def __init__(self, unit, world, socket_unit):
        super().__init__(unit, world)
        self.socket_unit = socket_unit
        if socket_unit is not None:
            self.address, self.backlog, self.fd_name = (socket_unit.address, socket_unit.backlog,
                                                        socket_unit.name)
        else:
            self.address, self.backlog, self.fd_name = (unit.listen_grant(), socket.SOMAXCONN,
                                                        "node-console.socket")
        self.port = self.address[1]
        self.sock = None

    def describe(self):
        defer = self.socket_unit.defer if self.socket_unit else None
        return "socket (%s:%d, backlog %d%s, passed as descriptor 3)" % (
            self.address + (self.backlog, ", deferred accept %s" % defer if defer else ""))

    def open(self):
        # As systemd makes it: the socket unit's settings, address reuse,
        # non-blocking.
        if self.socket_unit is not None:
            s = self.socket_unit.open()
        else:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(self.address)
            s.listen(self.backlog)
        s.setblocking(False)
        self.sock = s

    def spawn(self):
        if self.sock is None:
            return None
        env = dict(self.unit.env, LISTEN_FDS="1", LISTEN_FDNAMES=self.fd_name)
        return self._spawn(str(self.sock.fileno()), env, (self.sock.fileno(),))

    def give_up(self):
        # A socket unit whose service hit its start limit fails and closes its socket.
        self.close()

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None


def vm_hwm(pid, name=None):
    """VmHWM of a running process in KiB; 0 once it has ended, or while it is not
    yet the program called name (the start-up helper before it executes it)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
    except OSError:
        return 0
    if name is not None and not re.search(r"^Name:\s+%s$" % re.escape(name[:15]), status, re.M):
        return 0
    m = re.search(r"VmHWM:\s+(\d+)", status)
    return int(m.group(1)) if m else 0


class Supervisor(threading.Thread):
    """Starts the program and starts it again as systemd would, for one round."""

    def __init__(self, unit, launcher, start_limit=True):
        super().__init__(daemon=True)
        self.unit, self.launcher, self.start_limit = unit, launcher, start_limit
        self.stopping = threading.Event()
        self.started = threading.Event()
        self.pid = None
        self.starts = 0
        self.statuses = {}      # exit description -> count
        self.peak_rss = 0
        self.stopped_why = None  # why it was not started again, if so
        self.error = None

    def run(self):
        try:
            self._run()
        except Exception as e:  # reported by the main thread
            self.error = e
        finally:
            self.started.set()

    def _run(self):
        interval, burst = self.unit.start_limit
        window, count = None, 0
        while not self.stopping.is_set():
            now = time.monotonic()
            if self.start_limit and interval:
                if window is None or now - window > interval:
                    window, count = now, 0
                if count >= burst:
                    self.stopped_why = "start limit hit (%d starts in %gs)" % (burst, interval)
                    self.launcher.give_up()
                    return
                count += 1
            proc = self.launcher.spawn()
            if proc is None:
                return
            self.pid = proc.pid
            self.starts += 1
            self.started.set()
            status = self._watch(proc)
            self.pid = None
            if os.WIFEXITED(status):
                what = "status %d" % os.WEXITSTATUS(status)
            else:
                what = "signal %d" % os.WTERMSIG(status)
            if self.stopping.is_set():
                return
            self.statuses[what] = self.statuses.get(what, 0) + 1
            if not self.unit.restarts_after(status):
                self.stopped_why = "not restarted after " + what
                return
            self.stopping.wait(self.unit.restart_sec)

    def _watch(self, proc):
        """Samples the peak resident set every 50 ms until the process ends; stops it
        (SIGTERM, as systemctl stop does) when the round is over. Returns the wait
        status. (Not ru_maxrss: it would include the start-up helper's.)"""
        pid, name = proc.pid, os.path.basename(self.unit.argv[0])
        term_sent = False
        # The end is seen at once through a process descriptor, as a service
        # manager sees it (SIGCHLD), not at the next 50 ms sample.
        pidfd = os.pidfd_open(pid)
        try:
            while True:
                got, status = os.waitpid(pid, os.WNOHANG)
                if got == pid:
                    proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here
                    return status
                self.peak_rss = max(self.peak_rss, vm_hwm(pid, name))
                if self.stopping.is_set() and not term_sent:
                    os.kill(pid, signal.SIGTERM)
                    term_sent = True
                select.select([pidfd], [], [], 0.05)
        finally:
            os.close(pidfd)

    def stop(self):
        self.stopping.set()
        if self.ident is None:  # never started
            return
        self.join(timeout=30)
        if self.is_alive():
            pid = self.pid
            if pid is not None:
                os.kill(pid, signal.SIGKILL)
            self.join(timeout=10)


# ---- nginx ---------------------------------------------------------------------------

class Nginx:
    def __init__(self, work, asset_dir, client_dir):
        with open(NGINX_CONF) as f:
            conf = f.read()
        for k, v in (("@WORK@", work), ("@ASSETS@", asset_dir), ("@CLIENT@", client_dir),
                     ("@PORT@", str(NGINX_PORT))):
            conf = conf.replace(k, v)
        self.conf = os.path.join(work, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.work = work
        self.proc = None
        self.worker = None

    def start(self):
        self.proc = subprocess.Popen(["nginx", "-c", self.conf, "-e",
                                      os.path.join(self.work, "error.log")],
                                     stdout=subprocess.DEVNULL)
        wait_listen(NGINX_PORT, lambda: self.proc.poll() is not None and
                    "status %s (see the messages above)" % self.proc.returncode)
        end = time.monotonic() + 10
        while True:
            with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                workers = [int(p) for p in f.read().split()]
            if len(workers) == 1:
                self.worker = workers[0]
                return
            if time.monotonic() > end:
                die("expected one nginx worker, found %r" % workers)
            time.sleep(0.05)

    def peak_rss(self):
        """(worker, master + worker) VmHWM in KiB."""
        w, m = vm_hwm(self.worker), vm_hwm(self.proc.pid)
        return w, w + m

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)  # graceful: the worker ends too
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.terminate()
                self.proc.wait(timeout=10)
        self.proc = None


# ---- the attackers and the normal client ---------------------------------------------

def listening(port):
    want = ":%04X" % port
    with open("/proc/net/tcp") as f:
        return any(r.split()[1].endswith(want) and r.split()[3] == "0A" for r in f.readlines()[1:])


def wait_listen(port, ended, secs=20):
    """Waits until something listens on port; ended() tells why the server is gone
    (or returns None while it runs)."""
    end = time.monotonic() + secs
    while not listening(port):
        why = ended()
        if why:
            die("the server for port %d ended before it listened: %s" % (port, why))
        if time.monotonic() > end:
            die("nothing listens on port %d" % port)
        time.sleep(0.02)


class SilentHolder:
    """Holds COUNT connections open that never send a byte; one the server closes
    (or that fails) is opened again at once."""

    def __init__(self, port, count):
        self.port, self.count = port, count
        self.stop_ev = threading.Event()
        self.lock = threading.Lock()
        self.opened = self.closed_by_server = self.connect_failed = 0
        self.threads = [threading.Thread(target=self._hold, daemon=True) for _ in range(count)]

    def start(self):
        for t in self.threads:
            t.start()
        # Let them connect before the flood starts.
        end = time.monotonic() + 3
        while self.opened < self.count and time.monotonic() < end:
            time.sleep(0.01)

    def _add(self, field):
        with self.lock:
            setattr(self, field, getattr(self, field) + 1)

    def _hold(self):
        while not self.stop_ev.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            except OSError:
                self._add("connect_failed")
                self.stop_ev.wait(0.05)
                continue
            self._add("opened")
            s.settimeout(0.2)
            try:
                while not self.stop_ev.is_set():
                    try:
                        if not s.recv(4096):
                            break
                    except socket.timeout:
                        continue
            except OSError:
                pass
            if not self.stop_ev.is_set():
                self._add("closed_by_server")
            s.close()

    def stop(self):
        self.stop_ev.set()
        for t in self.threads:
            t.join(timeout=10)


class Flood:
    """wrk: CONNECTIONS clients, each a new connection per GET /, as fast as they go."""

    def __init__(self, port, connections, seconds, timeout):
        self.cmd = ["wrk", "-t1", "-c%d" % connections, "-d%ds" % seconds,
                    "--timeout", "%ds" % max(1, round(timeout)), "-H", "Connection: close",
                    "http://127.0.0.1:%d/" % port]
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(self.cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)

    def finish(self):
        """Requests wrk completed and its socket errors."""
        try:
            out, _ = self.proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.kill()
            die("wrk did not end")
        m = re.search(r"(\d+) requests in", out)
        if not m:
            die("cannot read wrk's output (status %s):\n%s" % (self.proc.returncode, out))
        errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                           out)
        return int(m.group(1)), sum(int(x) for x in errors.groups()) if errors else 0

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def fetch(port, path, expect, timeout):
    """One GET with a deadline. Returns (seconds, failure kind or None)."""
    t0 = time.monotonic()
    deadline = t0 + timeout
    kind = None
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.settimeout(timeout)
        s.connect(("127.0.0.1", port))
        s.settimeout(max(deadline - time.monotonic(), 0.001))
        s.sendall(exchange.request(path, b"Host: 127.0.0.1\r\nUser-Agent: siege-normal\r\n"
                                         b"Accept: */*\r\n"))
        data = exchange.read_until_close(s, deadline)
        kind = None if answer_ok(data, expect) else "wrong"
    except socket.timeout:
        kind = "timeout"
    except ConnectionRefusedError:
        kind = "refused"
    except (ConnectionResetError, BrokenPipeError, ConnectionAbortedError):
        kind = "reset"
    except OSError:
        kind = "reset"
    finally:
        s.close()
    return time.monotonic() - t0, kind


def answer_ok(data, expect):
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep or not head.startswith(b"HTTP/1.1 200 "):
        return False
    m = re.search(rb"\r\ncontent-length:\s*(\d+)", head, re.I)
    return m is not None and int(m.group(1)) == len(body) and body == expect


def normal_client(port, bodies, duration, interval, timeout):
    """One request per tick of INTERVAL seconds, paths in turn; a request still
    running at a tick lets that tick pass. Returns [(seconds, kind)]."""
    results = []
    t0 = time.monotonic()
    tick = 0
    while True:
        at = t0 + tick * interval
        if at >= t0 + duration:
            break
        now = time.monotonic()
        if at > now:
            time.sleep(at - now)
        path, _ = PATHS[len(results) % len(PATHS)]
        results.append(fetch(port, path, bodies[path], timeout))
        tick = max(tick + 1, int((time.monotonic() - t0) / interval) + 1)
    return results


# ---- one round -------------------------------------------------------------------------

def percentile(values, q):
    """Nearest rank."""
    v = sorted(values)
    return v[min(len(v) - 1, max(0, int(-(-q * len(v) // 100)) - 1))]


def siege(name, port, bodies, a, start, stop, peak_rss):
    """start() brings the server up and returns once it listens; stop() ends it and
    returns what it adds to the figures. The server, the attackers and wrk are
    stopped however the round ends."""
    flood = holder = None
    try:
        start()
        # The flood first: wrk checks the address with one blocking connect, which
        # would wait out SYN retries behind a full accept queue.
        flood = Flood(port, a.flood, a.duration + 1, a.timeout)
        flood.start()
        time.sleep(0.3)
        holder = SilentHolder(port, a.silent)
        holder.start()
        results = normal_client(port, bodies, a.duration, a.interval, a.timeout)
        flood_done, flood_errors = flood.finish()
        rss = peak_rss()
    finally:
        if holder is not None:
            holder.stop()
        if flood is not None:
            flood.kill()
        extra = stop()
    lat = [a.timeout if kind else secs for secs, kind in results]
    r = {"requests": len(results),
         "failed": sum(1 for _, k in results if k),
         "p50": percentile(lat, 50) * 1e3, "p99": percentile(lat, 99) * 1e3,
         "max": max(lat) * 1e3,
         "flood": flood_done, "flood_errors": flood_errors,
         "silent_closed": holder.closed_by_server,
         "rss": rss[0], "rss_all": rss[1]}
    for kind in FAILURE_KINDS:
        r[kind] = sum(1 for _, k in results if k == kind)
    r.update(extra)
    return r


ROWS = [("requests", "normal client: requests", "%d"),
        ("failed", "  failed", "%d"),
        ("timeout", "    time-outs", "%d"),
        ("refused", "    refused", "%d"),
        ("reset", "    resets", "%d"),
        ("wrong", "    wrong bytes", "%d"),
        ("p50", "  latency p50, ms", "%.1f"),
        ("p99", "  latency p99, ms", "%.1f"),
        ("max", "  latency max, ms", "%.1f"),
        ("flood", "flood: requests done", "%d"),
        ("flood_errors", "flood: socket errors", "%d"),
        ("silent_closed", "silent connections closed", "%d"),
        ("starts", "starts", "%d"),
        ("rss", "peak RSS, KiB (largest process)", "%d"),
        ("rss_all", "peak RSS, KiB (all processes)", "%d")]


def table(per_server, names):
    """Medians over the rounds, side by side, and the ratio of the first to the second."""
    width = max(len(r[1]) for r in ROWS) + 2
    lines = ["%-*s %14s %14s %10s" % (width, "", names[0], names[1], "ratio")]
    for key, label, fmt in ROWS:
        med = [statistics.median(r[key] for r in per_server[n]) for n in names]
        ratio = "%.2f" % (med[0] / med[1]) if med[1] else ("-" if not med[0] else "inf")
        lines.append("%-*s %14s %14s %10s" % (width, label, fmt % med[0], fmt % med[1], ratio))
    return "\n".join(lines)


# ---- main ------------------------------------------------------------------------------

def enter_namespace():
    """Runs the script again in a private network namespace (fixed ports are then
    safe) and a private mount namespace (for the unit's bind mounts)."""
    if os.environ.get(NS_MARK) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if os.geteuid() != 0:
        die("run as root (private namespaces, a private root directory for node-console)")
    os.environ[NS_MARK] = "1"
    os.execvp("unshare", ["unshare", "--net", "--mount", "--propagation", "private", "--",
                          sys.executable, os.path.abspath(__file__)] + sys.argv[1:])


def install(world, unit, console_bin):
    """The node-console tree as the unit sees it: the program where ExecStart= names
    it, the repository's assets/ as the asset directory (its first argument), and
    the unit's read-only bind mounts."""
    prog = world + unit.argv[0]
    os.makedirs(os.path.dirname(prog))
    shutil.copy(console_bin, prog)
    asset_dir = world + unit.argv[1]
    shutil.copytree(ASSETS, asset_dir)
    for dirpath, dirs, _ in os.walk(world):
        os.chmod(dirpath, 0o755)
    for src, dst in unit.binds:
        os.makedirs(world + dst, exist_ok=True)
        subprocess.run(["mount", "--bind", world + src, world + dst], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", world + dst], check=True)
    return asset_dir


def main():
    ap = argparse.ArgumentParser(description="node-console and nginx under the same siege")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--unit", default=os.path.join(ROOT, "deploy", "node-console.service"))
    ap.add_argument("--socket-unit", default=os.path.join(ROOT, "deploy", "node-console.socket"))
    ap.add_argument("--launcher", choices=("exec", "socket"),
                    help="how node-console gets its listening socket (default: socket when the "
                         "socket unit exists, exec otherwise)")
    ap.add_argument("--no-start-limit", action="store_true",
                    help="start node-console again however often it ends")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--duration", type=int, default=20, help="seconds of the normal client")
    ap.add_argument("--interval", type=float, default=0.1, help="seconds between its requests")
    ap.add_argument("--timeout", type=float, default=5.0, help="its time-out per request")
    ap.add_argument("--silent", type=int, default=20, help="silent connections held open")
    ap.add_argument("--flood", type=int, default=16, help="flood connections (wrk)")
    a = ap.parse_args()

    if a.silent + a.flood + 4 > 64:
        die("nginx is configured for 64 connections: --silent + --flood must stay below 61")
    for tool in ("nginx", "wrk", "unshare", "ip", "mount"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            die("%s is missing (bash scripts/setup.sh)" % tool)
    console_bin = os.path.join(a.build, "x86_64", "bin", "node-console")
    if not os.path.exists(console_bin):
        die("%s is missing (ninja -C build node-console_x86_64)" % console_bin)
    unit = ServiceUnit(a.unit)
    socket_unit = SocketUnit(a.socket_unit) if os.path.exists(a.socket_unit) else None
    launcher_name = a.launcher or ("socket" if socket_unit else "exec")

    enter_namespace()
    work = tempfile.mkdtemp(prefix="zevo-siege-")
    os.chmod(work, 0o755)  # the nginx worker and node-console run unprivileged
    world = os.path.join(work, "world")
    mounts = [world + dst for _, dst in unit.binds]
    nginx = None
    try:
        asset_dir = install(world, unit, console_bin)
        client_dir = os.path.join(world, "runtime", "src")
        bodies = {}
        for path, name in PATHS:
            with open(os.path.join(asset_dir, name), "rb") as f:
                bodies[path] = f.read()
        if launcher_name == "socket":
            launcher = SocketLauncher(unit, world, socket_unit)
        else:
            launcher = ExecLauncher(unit, world)
        nginx = Nginx(work, asset_dir, client_dir)

        print("siege: %d rounds; per server: %d silent connections, a flood of %d connections "
              "(wrk), a normal client every %g s for %d s (time-out %g s)"
              % (a.rounds, a.silent, a.flood, a.interval, a.duration, a.timeout))
        print("siege: node-console %s as %s, launcher %s, %s, RestartSec=%gs, start limit %s"
              % (" ".join(unit.argv), unit.user, launcher.describe(),
                 " ".join("%s=%s" % kv for kv in sorted(unit.env.items())), unit.restart_sec,
                 "off" if a.no_start_limit else "%d in %gs" % (unit.start_limit[1],
                                                             unit.start_limit[0])))
        names = ["node-console", "nginx"]
        per_server = {n: [] for n in names}
        for rnd in range(a.rounds):
            for name in (names if rnd % 2 == 0 else names[::-1]):
                if name == "nginx":
                    def extra():
                        nginx.stop()
                        return {"starts": 1}
                    r = siege(name, NGINX_PORT, bodies, a, nginx.start, extra, nginx.peak_rss)
                else:
                    sup = Supervisor(unit, launcher, start_limit=not a.no_start_limit)

                    def start():
                        launcher.open()
                        sup.start()
                        sup.started.wait(20)
                        wait_listen(launcher.port,
                                    lambda: not sup.is_alive() and (sup.stopped_why or "stopped"))

                    def stop():
                        sup.stop()
                        launcher.close()
                        if sup.error:
                            raise sup.error
                        return {"starts": sup.starts, "statuses": sup.statuses,
                                "stopped": sup.stopped_why}

                    r = siege(name, launcher.port, bodies, a, start, stop,
                              lambda: (sup.peak_rss,) * 2)
                per_server[name].append(r)
                note = ""
                if name == "node-console":
                    note = "; ends: %s" % (", ".join("%s x%d" % kv for kv in
                                                     sorted(r["statuses"].items())) or "none")
                    if r["stopped"]:
                        note += "; " + r["stopped"]
                print("round %d %-12s requests %4d failed %4d (time-out %d, refused %d, reset %d, "
                      "wrong %d) p50 %.1f p99 %.1f max %.1f ms; flood %d; silent closed %d; "
                      "starts %d; peak RSS %d KiB%s"
                      % (rnd + 1, name, r["requests"], r["failed"], r["timeout"], r["refused"],
                         r["reset"], r["wrong"], r["p50"], r["p99"], r["max"], r["flood"],
                         r["silent_closed"], r["starts"], r["rss"], note), flush=True)
        print()
        print("medians over %d rounds (a failed request counts as the %g s time-out):"
              % (a.rounds, a.timeout))
        print(table(per_server, names))
    finally:
        if nginx is not None:
            nginx.stop()
        for m in reversed(mounts):
            subprocess.run(["umount", m], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
