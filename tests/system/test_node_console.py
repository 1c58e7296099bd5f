"""node-console end to end: the real program on the architecture under test,
real sockets on loopback, curl.

The console listens on the fixed port 18714 (CTest runs every system test in a
private network namespace). Its configuration is the deployed one: the ZEVO_*
settings of deploy/node-console.service's Environment= lines and the asset
directory of its ExecStart=. It reads the two selmir client files from the
absolute directory /runtime/src/: when the tests run as root every console runs
inside a private root directory (chroot) laid out like a deployed machine
(/usr/local/share/oruvane/console, /runtime/src), so nothing outside the test's
temporary directory is touched. Without root the host's /runtime/src is used as
it stands, the asset root is the test's directory, and the tests that need a
private root are skipped.
"""
import os
import resource
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import zevo
from zevo import ZevoTest

import exchange  # noqa: E402  (from scripts/, on the path through zevo)
import unitenv  # noqa: E402

APP = "node-console"
PORT = 18714
ASSETS = os.path.join(zevo.SOURCE, "assets")
CHROOT = os.geteuid() == 0
UNIT = os.path.join(zevo.SOURCE, "deploy", "node-console.service")
SETTINGS = unitenv.settings(UNIT)
ASSET_DIR = shlex.split(dict(unitenv.read_unit(UNIT)["Service"])["ExecStart"])[1]

with open(os.path.join(zevo.SOURCE, "VERSION")) as f:
    VERSION = f.read().strip()
BANNER = b"Oruvane node console: static assets only; no application API\n"
TAIL = (b"\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
        b"Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; script-src 'self'; "
        b"style-src 'self'; img-src 'self' blob:; connect-src 'none'; font-src 'none'; "
        b"object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n\r\n")
HTML = b"text/html; charset=utf-8"
CSS = b"text/css; charset=utf-8"
JS = b"text/javascript; charset=utf-8"

# request path, file, content type, read from /runtime/src
ROUTES = [
    ("/", "index.html", HTML, False),
    ("/index.html", "index.html", HTML, False),
    ("/console.css", "console.css", CSS, False),
    ("/console.js", "console.js", JS, False),
    ("/manifest.json", "manifest.json", b"application/manifest+json", False),
    ("/favicon.svg", "favicon.svg", b"image/svg+xml", False),
    ("/selmir-client-runtime.js", "selmir-client-runtime.js", JS, True),
    ("/selmir-client-consent.css", "selmir-client-consent.css", CSS, True),
]
CLIENT_FILES = [r[1] for r in ROUTES if r[3]]
DIR_FILES = sorted({r[1] for r in ROUTES if not r[3]})


def head(status, ctype, length):
    return (b"HTTP/1.1 " + status + b"\r\nContent-Type: " + ctype + b"\r\nContent-Length: "
            + str(length).encode() + TAIL)


def ok(ctype, body):
    return head(b"200 OK", ctype, len(body)) + body


NOT_FOUND = head(b"404 Not Found", b"text/plain", 10) + b"Not found\n"
UNAVAILABLE = (head(b"503 Service Unavailable", b"text/plain", 20).replace(
    b"\r\nConnection:", b"\r\nRetry-After: 1\r\nConnection:", 1) + b"Service unavailable\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def listeners():
    """Socket inodes listening on TCP port 18714 (connecting to find out would
    count as one of the console's connections)."""
    want = ":%04X" % PORT
    found = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = [r.split() for r in f.readlines()[1:]]
        except OSError:
            continue
        found.update(r[9] for r in rows if r[1].endswith(want) and r[3] == "0A")
    return found


def listening():
    return bool(listeners())


def owns_listener(pid):
    """True when process pid holds the socket that listens on the port."""
    inodes = {"socket:[%s]" % i for i in listeners()}
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in inodes:
                return True
        except OSError:
            pass
    return False


def fetch(raw, timeout=30, shut=False):
    """One connection: sends raw (if any) and returns every byte until the console closes."""
    return exchange.exchange(PORT, raw, timeout=timeout, shut=shut)


def get(path, version=b"1.1"):
    return fetch(b"GET " + path.encode() + b" HTTP/" + version + b"\r\nHost: 127.0.0.1\r\n"
                 b"User-Agent: zevo-test\r\nAccept: */*\r\n\r\n")


def reset_after(raw, wait=0.0):
    """Sends raw, optionally waits, then drops the connection with a reset."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    if raw:
        s.sendall(raw)
    if wait:
        time.sleep(wait)
    s.close()


# The asset directory inside a world (the unit's, without its leading "/").
CONSOLE = ASSET_DIR.lstrip("/")


class World:
    """A directory tree the console runs in: the unit's asset directory and
    runtime/src (the selmir client files). As root the console is confined to it
    with chroot, so it sees them where a deployed console does."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zevo-console-")
        for name in DIR_FILES:
            write(self.host(CONSOLE + "/" + name), read(os.path.join(ASSETS, name)))
        for name in CLIENT_FILES:
            write(self.host("runtime/src/" + name), read(os.path.join(ASSETS, "runtime", "src", name)))
        if CHROOT:
            os.makedirs(self.host("zevo"))
            shutil.copy2(zevo.program(APP), self.host("zevo/" + APP))
            if zevo.EMULATED:
                shutil.copy2(zevo.QEMU, self.host("zevo/emulator"))

    def host(self, rel):
        """Host path of a file of the world."""
        return os.path.join(self.dir, rel)

    def asset(self, name):
        """Host path of a file of the asset directory."""
        return self.host(CONSOLE + "/" + name)

    def seen(self, rel):
        """The same path as the console sees it."""
        return "/" + rel if CHROOT else self.host(rel)

    def client_file(self, name):
        """Bytes the console serves for a selmir client file, or None when there is no
        /runtime/src/ to read it from."""
        path = self.host("runtime/src/" + name) if CHROOT else "/runtime/src/" + name
        return read(path) if os.path.isfile(path) else None

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def deployed_settings(world):
    """The unit's settings; without a private root the asset root is the world's."""
    e = zevo.deployed(SETTINGS)
    if not CHROOT:
        e["ZEVO_CAP_RESOURCES_35"] = e["ZEVO_CAP_RESOURCES_35"].replace(
            ASSET_DIR, world.seen(CONSOLE))
    return e


class Console:
    """One running node-console. With `inherit`, a listening socket passed as
    descriptor 3 by the socket-activation protocol; with `nofile`, that
    open-files limit (soft and hard)."""

    def __init__(self, world, args=None, roots=None, cwd=None, env=None, inherit=None,
                 wait_listening=True, policy=None, nofile=None):
        if args is None:
            args = [world.seen(CONSOLE)]
        e = deployed_settings(world)
        if roots is not None:
            e["ZEVO_CAP_RESOURCES_35"] = roots
        e.update(env or {})
        e = zevo.environment(e)
        pass_fds = ()
        if inherit is not None:
            e.update(LISTEN_FDS="1", LISTEN_FDNAMES="node-console.socket")
            pass_fds = (inherit.fileno(),)
        if CHROOT:
            cmd = (["/zevo/emulator"] if zevo.EMULATED else []) + ["/zevo/" + APP] + list(args)
            inner = cwd or "/"
        else:
            cmd = zevo.command(APP, args)
            inner = world.host(cwd.lstrip("/")) if cwd else None

        install_policy = zevo.with_policy(policy)

        def prepare():
            if nofile is not None:
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
            if install_policy is not None:
                install_policy()
            if inherit is not None:
                os.dup2(inherit.fileno(), 3)
                os.set_inheritable(3, True)
            if CHROOT:
                os.chroot(world.dir)
            if inner:
                os.chdir(inner)
            if inherit is not None:
                # LISTEN_PID names the program's own process: this one, which
                # becomes it here.
                os.execve(cmd[0], cmd, dict(e, LISTEN_PID=str(os.getpid())))
        self.proc = subprocess.Popen(cmd, env=e, preexec_fn=prepare, pass_fds=pass_fds,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.result = None
        if not wait_listening:
            return
        deadline = time.monotonic() + 60
        while not owns_listener(self.proc.pid):
            if self.proc.poll() is not None:
                out, err = self.proc.communicate()
                if b"net/listen-failed" in err and listening():
                    raise unittest.SkipTest("TCP port 18714 was taken by another program")
                raise AssertionError("node-console ended before listening: status %s, %r %r"
                                     % (self.proc.returncode, out, err))
            if time.monotonic() > deadline:
                self.stop()
                raise AssertionError("node-console is not listening after 60 s")
            time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        out, err = self.proc.communicate(timeout=30)
        return zevo.Result(self.proc.returncode, out, err)

    def finish(self, timeout=120):
        out, err = self.proc.communicate(timeout=timeout)
        return zevo.Result(self.proc.returncode, out, err)

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


class ConsoleTest(ZevoTest):
    def setUp(self):
        if listening():
            self.skipTest("TCP port 18714 is already taken")
        self.world = World()
        self.consoles = []

    def tearDown(self):
        for c in self.consoles:
            c.stop()
        self.world.remove()

    def start(self, **kw):
        c = Console(self.world, **kw)
        self.consoles.append(c)
        return c

    def need_private_root(self):
        if not CHROOT:
            self.skipTest("needs root for a private /runtime/src")


class Routing(ConsoleTest):
    """The demo assets behind one console."""

    def test_every_route_answers_the_exact_bytes(self):
        self.start()
        for path, name, ctype, client in ROUTES:
            body = self.world.client_file(name) if client else read(self.world.asset("" + name))
            for version in (b"1.1", b"1.0"):
                with self.subTest(path=path, version=version):
                    got = get(path, version)
                    self.assertEqual(got, ok(ctype, body) if body is not None else NOT_FOUND)

    def test_everything_else_is_404_with_the_exact_bytes(self):
        self.start()
        cases = [
            b"HEAD / HTTP/1.1\r\n\r\n",
            b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
            b"get / HTTP/1.1\r\n\r\n",
            b"GET /Console.js HTTP/1.1\r\n\r\n",
            b"GET /console.js?x=1 HTTP/1.1\r\n\r\n",
            b"GET /console.js#top HTTP/1.1\r\n\r\n",
            b"GET /%63onsole.js HTTP/1.1\r\n\r\n",
            b"GET //index.html HTTP/1.1\r\n\r\n",
            b"GET /../index.html HTTP/1.1\r\n\r\n",
            b"GET /./index.html HTTP/1.1\r\n\r\n",
            b"GET /runtime/src/selmir-client-runtime.js HTTP/1.1\r\n\r\n",
            b"GET /index.html  HTTP/1.1\r\n\r\n",
            b"GET / HTTP/2.0\r\n\r\n",
            b"GET / http/1.1\r\n\r\n",
            b" GET / HTTP/1.1\r\n\r\n",
            b"GET /api/status HTTP/1.1\r\n\r\n",
            b"GET /favicon.ico HTTP/1.1\r\n\r\n",
            b"GET / HT",
            b"GET / HTTP/1",
            b"\xff\xfe\x00GET / HTTP/1.1\r\n\r\n",
        ]
        for raw in cases:
            with self.subTest(request=raw):
                self.assertEqual(fetch(raw), NOT_FOUND)
        # A client that closes its side without a word: the read sees the end of
        # the stream and the answer is 404 all the same.
        self.assertEqual(fetch(b"", shut=True), NOT_FOUND)

    def test_silent_and_vanishing_clients(self):
        self.start()
        t0 = time.monotonic()
        self.assertEqual(fetch(b""), NOT_FOUND)  # silent: answered after the 2 s read
        self.assertGreaterEqual(time.monotonic() - t0, 1.8)
        # Clients that reset the connection before or while the answer is sent.
        reset_after(b"GET / HTTP/1.1\r\n\r\n")
        reset_after(b"")
        reset_after(b"GET /index.html HTTP/1.1\r\n\r\n", wait=0.2)
        self.assertEqual(get("/console.css"), ok(CSS, read(self.world.asset("console.css"))))

    def test_curl(self):
        self.start()
        css = read(self.world.asset("console.css"))
        base = "http://127.0.0.1:%d" % PORT
        with tempfile.TemporaryDirectory() as tmp:
            hdr, body = os.path.join(tmp, "h"), os.path.join(tmp, "b")
            for flag in ("--http1.1", "--http1.0"):
                with self.subTest(flag=flag):
                    r = subprocess.run(["curl", "-sS", flag, "--max-time", "30", "-D", hdr, "-o", body,
                                        "-w", "%{http_code}", base + "/console.css"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual((r.returncode, r.stdout), (0, b"200"), r.stderr)
                    self.assertEqual(read(body), css)
                    self.assertEqual(read(hdr), head(b"200 OK", CSS, len(css)))
            r = subprocess.run(["curl", "-sS", "--max-time", "30", "-o", body, "-w", "%{http_code}",
                                base + "/nothing-here"], stdout=subprocess.PIPE, timeout=60)
            self.assertEqual((r.returncode, r.stdout, read(body)), (0, b"404", b"Not found\n"))
            r = subprocess.run(["curl", "-sS", "--max-time", "30", "-I", "-w", "%{http_code}", base + "/"],
                               stdout=subprocess.PIPE, timeout=60)
            self.assertEqual(r.returncode, 0)
            self.assertTrue(r.stdout.endswith(b"404"), r.stdout)


class Files(ConsoleTest):
    """What the asset files hold, where they are, and files that cannot be served."""

    def test_sizes_and_bytes_arrive_intact(self):
        text = b"".join(b"line %05d of the console script\n" % i for i in range(400))[:10000]
        self.assertEqual(len(text), 10000)
        binary = bytes(range(256)) * 8 + b"\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80\xff\xfe"
        big = bytes((i * 7 + i // 251) & 0xFF for i in range(200 * 1024 + 3))
        write(self.world.asset("console.js"), text)
        write(self.world.asset("manifest.json"), b"")
        write(self.world.asset("favicon.svg"), binary)
        write(self.world.asset("index.html"), big)
        self.start()
        for _ in range(3):
            self.assertEqual(get("/console.js"), ok(JS, text))
            self.assertEqual(get("/manifest.json"), head(b"200 OK", b"application/manifest+json", 0))
            self.assertEqual(get("/favicon.svg"), ok(b"image/svg+xml", binary))
            self.assertEqual(get("/index.html"), ok(HTML, big))
        # A client that leaves in the middle of a long answer costs only its own answer.
        s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.sendall(b"GET / HTTP/1.1\r\n\r\n")
        s.recv(100)
        s.close()
        self.assertEqual(get("/console.js"), ok(JS, text))

    def test_slow_and_stalled_readers(self):
        # More than the kernel buffers at once, so the console's writes wait
        # for the reader. A reader that keeps up, however slowly, gets every
        # byte; one that stalls loses the rest of the answer, and the console
        # goes on.
        with open("/proc/sys/net/ipv4/tcp_wmem") as f:
            send_buffer = int(f.read().split()[2])
        size = send_buffer + 2 * 1024 * 1024
        big = bytes((i * 31 + i // 97) & 0xFF for i in range(size))
        write(self.world.asset("console.js"), big)
        self.start()
        answer = ok(JS, big)

        def console_closed(client_port):
            # The console's side of the connection has been closed (FIN queued
            # behind unsent data): FIN_WAIT1, FIN_WAIT2, CLOSING or LAST_ACK.
            key = ":%04X" % PORT
            with open("/proc/net/tcp") as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    local, remote, state = fields[1], fields[2], fields[3]
                    if local.endswith(key) and remote.endswith(":%04X" % client_port):
                        return state in ("04", "05", "0B", "09")
            return False

        def receive(pause_first, pace, until_closed=False):
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)  # no autotuning
                s.settimeout(60)
                s.connect(("127.0.0.1", PORT))
                s.sendall(b"GET /console.js HTTP/1.1\r\n\r\n")
                time.sleep(pause_first)
                # A stalled reader: wait until the console has given up on the
                # answer (however long encoding takes on a loaded machine).
                deadline = time.monotonic() + 120
                while until_closed and not console_closed(s.getsockname()[1]):
                    self.assertLess(time.monotonic(), deadline, "the console never gave up")
                    time.sleep(0.1)
                got = []
                while True:
                    b = s.recv(65536)
                    if not b:
                        return b"".join(got)
                    got.append(b)
                    time.sleep(pace)
        self.assertEqual(receive(0.3, 0.02), answer)
        # What went out before the stall arrives; after a second without
        # progress the console drops the connection: the answer ends there.
        cut = receive(1.5, 0, until_closed=True)
        self.assertLess(len(cut), len(answer))
        self.assertEqual(cut, answer[:len(cut)])
        self.assertEqual(get("/"), ok(HTML, read(self.world.asset("index.html"))))

    def test_every_answer_carries_the_file_as_it_is_now(self):
        # Every answer is read from the file as it is when the request comes:
        # a changed, replaced or removed file shows at once.
        css = self.world.asset("console.css")
        html = self.world.asset("index.html")
        self.start()
        versions = [read(css), read(css)[::-1], b"/* shorter */\n", b"x" * 5000, b"\xff" * 9000]
        for i, body in enumerate(versions):
            with self.subTest(version=i):
                write(css, body)
                for _ in range(3):
                    self.assertEqual(get("/console.css"), ok(CSS, body))
        os.unlink(css)
        self.assertEqual(get("/console.css"), NOT_FOUND)
        write(css, b"back\n")
        self.assertEqual(get("/console.css"), ok(CSS, b"back\n"))
        page = read(html)
        for path in ("/", "/index.html", "/", "/index.html"):
            self.assertEqual(get(path), ok(HTML, page))
        write(html, page.replace(b"Oruvane", b"Changed"))
        for path in ("/", "/index.html"):
            self.assertEqual(get(path), ok(HTML, page.replace(b"Oruvane", b"Changed")))

    def test_files_that_cannot_be_served_get_404_and_serving_goes_on(self):
        w = self.world
        os.unlink(w.asset("console.css"))                    # missing
        os.unlink(w.asset("console.js"))
        os.symlink("index.html", w.asset("console.js"))      # symbolic link
        os.makedirs(w.host("outside"))
        write(w.host("outside/manifest.json"), b"{}")
        os.unlink(w.asset("manifest.json"))
        os.symlink("../../outside/manifest.json", w.asset("manifest.json"))  # leaves the root
        self.start()
        index = ok(HTML, read(w.asset("index.html")))
        for path in ("/console.css", "/console.js", "/manifest.json"):
            with self.subTest(path=path):
                self.assertEqual(get(path), NOT_FOUND)
                self.assertEqual(get("/"), index)

    def test_asset_directory_outside_the_roots(self):
        """Only /runtime/src is granted: the console ends at start, before any client,
        naming its asset directory that no root grants."""
        self.need_private_root()
        c = Console(self.world, roots="/runtime/src", env={"ZEVO_EXPLAIN": "1"},
                    wait_listening=False)
        r = c.finish(timeout=60)
        self.assertEqual(r.status, 120, r)
        self.assertEqual(r.err_lines[-2].split(" (zevo ")[0],
                         'zevo: cannot read "%s": it is under no root granted in '
                         "ZEVO_CAP_RESOURCES_35" % ASSET_DIR, r)
        self.assertEqual(r.err_lines[-1], "ZEVO_TRAP {:kind :signal :signal :SIGILL}")
        self.assertFalse(listening())

    def test_relative_and_missing_asset_directory(self):
        w = self.world
        css = read(w.asset("console.css"))
        parent, base = os.path.split("/" + CONSOLE)
        c = self.start(args=[base], cwd=parent, roots=w.seen(CONSOLE) + ":/runtime/src")
        self.assertEqual(get("/console.css"), ok(CSS, css))
        c.stop()
        self.consoles.remove(c)
        if not CHROOT:
            return
        # Without an argument the directory is empty and paths begin with "/".
        write(w.host("console.css"), b"/* the root's own stylesheet */\n")
        self.start(args=[], roots="/")
        self.assertEqual(get("/console.css"), ok(CSS, read(w.host("console.css"))))
        self.assertEqual(get("/"), NOT_FOUND)  # there is no /index.html
        name = "selmir-client-consent.css"
        self.assertEqual(get("/" + name), ok(CSS, w.client_file(name)))

    def test_directory_holding_a_request_word_is_never_read(self):
        w = self.world
        shutil.copytree(w.host(CONSOLE), w.host("srv/xWRITE_SEP"))
        os.makedirs(w.host("srv/x"))
        self.start(args=[w.seen("srv/xWRITE_SEP")], roots=w.seen("srv") + ":/runtime/src")
        self.assertEqual(get("/"), NOT_FOUND)
        self.assertEqual(get("/console.js"), NOT_FOUND)
        self.assertEqual(os.listdir(w.host("srv/x")), [])  # nothing was written


def rss_kib(pid, key="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def fetch_quietly(raw, timeout=30):
    """Like fetch, but a reset or a time-out is an answer too: b"reset"/b"timeout"."""
    try:
        return fetch(raw, timeout=timeout)
    except ConnectionResetError:
        return b"reset"
    except socket.timeout:
        return b"timeout"


class Concurrency(ConsoleTest):
    """Silent, slow and stalled clients cost only themselves."""

    def test_silent_slow_and_stalled_clients_delay_nobody(self):
        self.start()
        css = ok(CSS, read(self.world.asset("console.css")))
        big = bytes((i * 7) & 0xFF for i in range(4 * 1024 * 1024))
        write(self.world.asset("favicon.svg"), big)
        silent = [socket.create_connection(("127.0.0.1", PORT)) for _ in range(20)]
        # A slow sender: a byte of its request line at a time.
        slow = socket.create_connection(("127.0.0.1", PORT))
        slow.sendall(b"GE")
        # A stalled reader of a large answer, which keeps its connection busy.
        stalled = socket.socket()
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.connect(("127.0.0.1", PORT))
        stalled.sendall(b"GET /favicon.svg HTTP/1.1\r\n\r\n")
        try:
            # Every normal client is answered while the others wait: well before
            # the silent ones' 2 s are up.
            t0 = time.monotonic()
            for _ in range(10):
                self.assertEqual(get("/console.css"), css)
            self.assertLess(time.monotonic() - t0, 1.5)
            for sock in silent:  # each gets its own 404 after its own 2 s
                sock.settimeout(30)
                self.assertEqual(sock.recv(len(NOT_FOUND) + 1)[:12], b"HTTP/1.1 404")
        finally:
            for sock in silent + [slow, stalled]:
                sock.close()
        self.assertEqual(get("/console.css"), css)

    def test_many_clients_at_once(self):
        self.start()
        css = ok(CSS, read(self.world.asset("console.css")))
        results = []

        def client():
            for _ in range(10 if not zevo.EMULATED else 3):
                results.append(get("/console.css") == css)
        threads = [threading.Thread(target=client) for _ in range(40)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        self.assertTrue(results and all(results), results.count(False))


def cpu_seconds(pid):
    """User and system time the process has used so far (/proc/PID/stat)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def answer_of(sock, timeout=30):
    """What the console answers on an open connection, until it closes."""
    return exchange.read_until_close(sock, time.monotonic() + timeout)


class Overload(ConsoleTest):
    """No client, however many and however silent, can end the console: it
    holds what its handle table and its descriptors allow, and the others
    wait until a slot is free."""

    def test_silent_clients_fill_the_table_and_wait_their_turn(self):
        css = ok(CSS, read(self.world.asset("console.css")))
        # handle table (ZEVO_NET_HANDLES, None: the default 16), silent clients:
        # one more than there are slots beside the listener.
        for handles, silent in ((None, 16), ("2", 2)):
            with self.subTest(handles=handles):
                c = self.start(env={"ZEVO_NET_HANDLES": handles})
                quiet = [socket.create_connection(("127.0.0.1", PORT)) for _ in range(silent)]
                try:
                    # A real request beside them: served once a slot is free.
                    self.assertEqual(get("/console.css"), css)
                    self.assertIsNone(c.proc.poll(), "the console ended")
                    for sock in quiet:  # each silent one gets its 404 in turn
                        self.assertEqual(answer_of(sock), NOT_FOUND)
                finally:
                    for sock in quiet:
                        sock.close()
                self.assertEqual(get("/console.css"), css)
                self.assertIsNone(c.proc.poll(), "the console ended")
                c.stop()
                self.consoles.remove(c)

    def test_a_table_too_small_to_serve_ends_at_start(self):
        c = self.start(env={"ZEVO_NET_HANDLES": "1"}, wait_listening=False)
        r = c.finish(timeout=60)
        self.consoles.remove(c)
        self.assertRun(r, status=2, out=b"", err=b"")
        self.assertFalse(listening())

    def test_no_descriptor_free(self):
        # Under an open-files limit of 40 (the deployed table of 1024 handles
        # would need 2112): silent clients take every descriptor left.
        css = ok(CSS, read(self.world.asset("console.css")))
        c = self.start(env={"ZEVO_EXPLAIN": "1"}, nofile=40)
        pid = c.proc.pid
        quiet = []
        try:
            for _ in range(40 - open_descriptors(pid)):
                quiet.append(socket.create_connection(("127.0.0.1", PORT)))
            deadline = time.monotonic() + 30
            while open_descriptors(pid) < 40:
                self.assertLess(time.monotonic(), deadline, "the console took no connections")
                time.sleep(0.02)
            # One more client: its accept finds no descriptor ("busy"). The
            # console rests the listener instead of trying again at once: over
            # a second of this it uses a small part of a core.
            waiting = socket.create_connection(("127.0.0.1", PORT), timeout=30)
            waiting.sendall(exchange.request("/console.css"))
            time.sleep(0.2)
            before = cpu_seconds(pid)
            time.sleep(1.0)
            self.assertLess(cpu_seconds(pid) - before, 0.25, "the console spins")
            self.assertIsNone(c.proc.poll(), "the console ended")
            # A silent client leaves: its connection closes (404, as it sent
            # nothing), the waiting client is accepted on that descriptor and
            # its file cannot be opened: 503, not 404.
            quiet[0].shutdown(socket.SHUT_WR)
            self.assertEqual(answer_of(quiet[0]), NOT_FOUND)
            self.assertEqual(answer_of(waiting), UNAVAILABLE)
            waiting.close()
            # The rest get their 404 after their 2 s; then every file is served.
            for sock in quiet[1:]:
                self.assertEqual(answer_of(sock), NOT_FOUND)
        finally:
            for sock in quiet:
                sock.close()
        self.assertEqual(get("/console.css"), css)
        r = c.stop()
        self.assertEqual(r.status, -signal.SIGKILL, r)  # it was still running
        self.assertEqual(r.err_lines, [
            'zevo: the open-files limit (RLIMIT_NOFILE) is 40, below the 2112 descriptors that '
            'the network handles (ZEVO_NET_HANDLES), a file sent on each and 64 others need; '
            'accepts and send-file opens beyond it answer "busy" (zevo %s)' % VERSION], r)


class Requests(ConsoleTest):
    def test_long_request_heads_get_the_whole_answer_and_a_clean_close(self):
        self.start()
        page = ok(HTML, read(self.world.asset("index.html")))
        for size in (8 * 1024, 16 * 1024):
            for _ in range(5):
                with self.subTest(size=size):
                    cookie = b"Cookie: c=" + b"x" * (size - 60) + b"\r\n"
                    raw = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + cookie + b"\r\n"
                    # A reset instead of the end of the stream would show as an
                    # error here, and could cut the answer short.
                    self.assertEqual(fetch(raw), page)

    def test_directory_named_like_an_asset_is_404(self):
        os.unlink(self.world.asset("console.js"))
        os.makedirs(self.world.asset("console.js"))
        self.start()
        self.assertEqual(get("/console.js"), NOT_FOUND)
        self.assertEqual(get("/"), ok(HTML, read(self.world.asset("index.html"))))


class LargeAssets(ConsoleTest):
    def test_assets_beyond_a_byte_vector_are_served_byte_for_byte_in_bounded_memory(self):
        sizes = [8 * 1024 * 1024 + 1, 64 * 1024 * 1024]
        c = self.start()
        base = rss_kib(c.proc.pid)
        for size in sizes:
            with self.subTest(size=size):
                data = bytes(range(256)) * (size // 256) + b"\x01" * (size % 256)
                write(self.world.asset("favicon.svg"), data)
                self.assertEqual(get("/favicon.svg"), ok(b"image/svg+xml", data))
        # The file is never held in the console's memory.
        if not zevo.EMULATED:
            self.assertLess(rss_kib(c.proc.pid, "VmHWM") - base, 8 * 1024)

    def test_clients_that_leave_in_the_middle_of_a_file(self):
        # The console starts with SIGPIPE at its default action (as the
        # harness and a service manager's IgnoreSIGPIPE=no leave it): a
        # client gone while a file is sent must not end it.
        data = b"z" * (8 * 1024 * 1024)
        write(self.world.asset("favicon.svg"), data)
        c = self.start()
        for i in range(20):
            with self.subTest(i=i):
                s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
                if i % 2:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.sendall(b"GET /favicon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                s.recv(16384)
                s.close()
        try:
            page = get("/")
        except OSError:
            page = None
        self.assertIsNone(c.proc.poll(), c.stop())
        self.assertEqual(page, ok(HTML, read(self.world.asset("index.html"))))


    def test_a_file_cut_during_its_answer_ends_the_connection(self):
        # The head promises 64 MiB; the file is cut to 4 MiB while the answer
        # goes out. The client gets fewer bytes than the head promised and
        # then the close, as an HTTP client detects a short answer; the
        # console goes on.
        size = 64 * 1024 * 1024
        path = self.world.asset("favicon.svg")
        write(path, bytes(range(256)) * (size // 256))
        c = self.start()
        promised = head(b"200 OK", b"image/svg+xml", size)
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            s.settimeout(30)
            s.connect(("127.0.0.1", PORT))
            s.sendall(exchange.request("/favicon.svg"))
            got = b""
            while len(got) < len(promised) + 65536:
                got += s.recv(65536)
            os.truncate(path, 4 * 1024 * 1024)
            got += exchange.read_until_close(s, time.monotonic() + 60)
        self.assertEqual(got[:len(promised)], promised)
        self.assertLess(len(got) - len(promised), size)
        self.assertIsNone(c.proc.poll(), "the console ended")
        self.assertEqual(get("/"), ok(HTML, read(self.world.asset("index.html"))))


class Races(ConsoleTest):
    """Files that change while they are served: every answer is a whole
    version of the file or 404, and the console never stops."""
    policy = None

    def test_files_swapped_during_requests(self):
        w = self.world
        path = w.asset("console.js")
        versions = [b"a" * 3000, b"b" * 70000, b""]
        answers = {ok(JS, v) for v in versions} | {NOT_FOUND}
        c = self.start(policy=self.policy)
        stop, churning = threading.Event(), threading.Event()

        def churn():
            i = 0
            tmp = path + ".new"
            while not stop.is_set():
                if i == 1:
                    churning.set()  # the original file is gone
                i += 1
                kind = i % 6
                try:
                    if os.path.isdir(path) and not os.path.islink(path):
                        os.rmdir(path)
                    elif os.path.lexists(path):
                        os.unlink(path)
                    if kind == 0:
                        os.mkdir(path)
                    elif kind == 1:
                        os.symlink("index.html", path)
                    elif kind == 2:
                        os.mkfifo(path)
                    else:
                        write(tmp, versions[kind - 3])
                        os.rename(tmp, path)
                except OSError:
                    pass
        th = threading.Thread(target=churn)
        th.start()
        churning.wait(10)
        try:
            for i in range(300 if not zevo.EMULATED else 60):
                got = get("/console.js")
                self.assertIn(got, answers, (i, got[:80]))
        finally:
            stop.set()
            th.join()
        self.assertIsNone(c.proc.poll())
        self.assertEqual(get("/"), ok(HTML, read(w.asset("index.html"))))


class RacesWithoutOpenat2(Races):
    """The same where a policy answers openat2 with ENOSYS (systemd's
    DynamicUser=): the files are opened by components."""
    policy = {zevo.OPENAT2: zevo.ENOSYS}


class SocketActivation(ConsoleTest):
    """Descriptor 3, LISTEN_FDS and LISTEN_PID, as systemd passes a socket unit's
    socket."""

    def listening_socket(self, port=PORT):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        s.listen(64)
        self.addCleanup(s.close)
        return s

    def test_the_inherited_socket_is_taken_and_outlives_restarts(self):
        sock = self.listening_socket()
        css = ok(CSS, read(self.world.asset("console.css")))
        for _ in range(2):  # two starts on the same socket: no gap, no bind
            c = Console(self.world, inherit=sock, wait_listening=False)
            self.consoles.append(c)
            self.assertEqual(get("/console.css"), css)
            # A client that comes while no console runs waits in the queue.
            c.stop()
            self.consoles.remove(c)
            waiting = socket.create_connection(("127.0.0.1", PORT))
            waiting.sendall(b"GET /console.css HTTP/1.1\r\n\r\n")
            c = Console(self.world, inherit=sock, wait_listening=False)
            self.consoles.append(c)
            waiting.settimeout(30)
            got = b""
            while True:
                b = waiting.recv(65536)
                if not b:
                    break
                got += b
            waiting.close()
            self.assertEqual(got, css)
            c.stop()
            self.consoles.remove(c)

    def test_an_inherited_socket_for_another_endpoint_is_refused(self):
        sock = self.listening_socket(PORT + 1)
        c = Console(self.world, inherit=sock, wait_listening=False)
        r = c.finish(timeout=60)
        self.assertEqual(r.status, 126, r)
        self.assertEqual(r.err_lines, ["ZEVO_TRAP {:kind :capability :capability :net/listen "
                                       ":reason :net/inherited-socket-mismatch}"], r)
        self.assertFalse(listening())  # it did not bind a socket of its own

    def test_a_failed_start_lets_go_of_the_waiting_clients(self):
        """A console that fails before serving anyone closes the connections that wait
        on the passed socket (the ones that started it): left in the queue, they would
        start it again at once, in a loop, while their clients hang. The socket itself
        stays, and a mended console serves the next client."""
        sock = self.listening_socket()
        for name, port, env, status in [
                ("mistyped setting", PORT, {"ZEVO_NET_HANDLES": "abc"}, 2),
                ("listen grant not the socket's", PORT + 1, {}, 126)]:
            with self.subTest(name):
                s = sock if port == PORT else self.listening_socket(port)
                waiting = []
                for _ in range(3):
                    w = socket.create_connection(("127.0.0.1", port))
                    w.sendall(b"GET / HTTP/1.1\r\n\r\n")
                    w.settimeout(30)
                    waiting.append(w)
                c = Console(self.world, inherit=s, env=env, wait_listening=False)
                self.assertEqual(c.finish(timeout=60).status, status)
                for w in waiting:
                    try:
                        self.assertEqual(w.recv(100), b"")
                    except ConnectionResetError:
                        pass
                    w.close()
        c = Console(self.world, inherit=sock, wait_listening=False)
        self.consoles.append(c)
        self.assertEqual(get("/console.css"), ok(CSS, read(self.world.asset("console.css"))))


class Lifetime(ConsoleTest):
    def test_thousand_connections_then_status_0_in_constant_memory(self):
        w = self.world
        big = bytes((i * 13) & 0xFF for i in range(200 * 1024))
        write(w.asset("favicon.svg"), big)
        css = ok(CSS, read(w.asset("console.css")))
        c = self.start(env={"ZEVO_ARENA_USE": ""})
        heavy = 40 if not zevo.EMULATED else 6
        every = 1000 // heavy
        rss = {}
        for i in range(1000):
            if i == 999:
                time.sleep(0.3)
                self.assertIsNone(c.proc.poll(), "ended before the 1000th connection")
            if i % every == 0:
                self.assertEqual(get("/favicon.svg"), ok(b"image/svg+xml", big), i)
            elif i % 3 == 0:
                self.assertEqual(fetch(b"GET /nothing HTTP/1.1\r\n\r\n"), NOT_FOUND, i)
            else:
                self.assertEqual(get("/console.css"), css, i)
            if i in (every * 2, 999) and not zevo.EMULATED:
                rss[i] = c.rss_kib()
        r = c.finish()
        self.consoles.remove(c)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out, BANNER, r)
        self.assertEqual(len(r.err_lines), 1, r)
        usage = r.err_lines[0]
        self.assertTrue(usage.startswith("ZEVO_ARENA_USE {"), r)
        fields = usage[len("ZEVO_ARENA_USE {"):-1].split()
        counters = {fields[k]: int(fields[k + 1]) for k in range(0, len(fields), 2)}
        # Each loop iteration's values are dropped with it: what is left is what
        # start-up made (a few strings per possible handle and the paths),
        # whatever the traffic was.
        self.assertLess(counters[":pairs"], 100000, usage)
        self.assertLess(counters[":string-pool-bytes"], 65536, usage)
        self.assertLess(counters[":vector-items"], 65536, usage)
        self.assertGreater(counters[":scope-releases"], 100, usage)  # one per loop turn
        if rss:
            self.assertLess(rss[999] - rss[every * 2], 1024, rss)

    def test_port_taken_ends_the_program(self):
        with socket.socket() as s:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("0.0.0.0", PORT))
            except OSError:
                self.skipTest("TCP port 18714 is already taken")
            s.listen(1)
            env = dict(deployed_settings(self.world),
                       ZEVO_CAP_RESOURCES_35=self.world.host(CONSOLE))
            r = zevo.run(APP, [self.world.host(CONSOLE)], env=env, timeout=60)
        self.assertEqual(r.status, 126, r)
        self.assertEqual(r.out, b"", r)
        self.assertEqual(r.err_lines, ["ZEVO_TRAP {:kind :capability :capability :net/listen "
                                       ":reason :net/listen-failed}"], r)


if __name__ == "__main__":
    zevo.main()
