"""node-console end to end: the real program on the architecture under test,
real sockets on loopback, curl.

The console listens on the fixed port 18714 (CTest runs these tests one at a
time); a port already taken skips the tests. It reads the two selmir client
files from the absolute directory /runtime/src/: when the tests run as root
every console runs inside a private root directory (chroot) that holds its own
/runtime/src and asset tree, so nothing outside the test's temporary directory
is touched. Without root the host's /runtime/src is used as it stands, and the
tests that need a private one are skipped.
"""
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest

import zevo
from zevo import ZevoTest

APP = "node-console"
PORT = 18714
ASSETS = os.path.join(zevo.SOURCE, "assets")
CHROOT = os.geteuid() == 0
ALLOW = "35,37,38,43,44,46,47"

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
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        if raw:
            s.sendall(raw)
        if shut:
            s.shutdown(socket.SHUT_WR)
        got = []
        while True:
            b = s.recv(65536)
            if not b:
                return b"".join(got)
            got.append(b)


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


class World:
    """A directory tree the console runs in: srv/console (the asset directory) and
    runtime/src (the selmir client files). As root the console is confined to it
    with chroot, so it sees them as /srv/console and /runtime/src."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zevo-console-")
        for name in DIR_FILES:
            write(self.host("srv/console/" + name), read(os.path.join(ASSETS, name)))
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


class Console:
    """One running node-console."""

    def __init__(self, world, args=None, roots=None, cwd=None, env=None):
        if args is None:
            args = [world.seen("srv/console")]
        e = {"ZEVO_ALLOW": ALLOW, "ZEVO_CAP_RESOURCES_43": "0.0.0.0:18714",
             "ZEVO_CAP_RESOURCES_35": roots or world.seen("srv/console") + ":/runtime/src"}
        e.update(env or {})
        if CHROOT:
            cmd = (["/zevo/emulator"] if zevo.EMULATED else []) + ["/zevo/" + APP] + list(args)
            inner = cwd or "/"

            def confine():
                os.chroot(world.dir)
                os.chdir(inner)
            self.proc = subprocess.Popen(cmd, env=zevo.environment(e), preexec_fn=confine,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
        else:
            self.proc = zevo.start(APP, args, env=e, cwd=world.host(cwd.lstrip("/")) if cwd else None)
        self.result = None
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
            body = self.world.client_file(name) if client else read(self.world.host("srv/console/" + name))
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
        self.assertEqual(get("/console.css"), ok(CSS, read(self.world.host("srv/console/console.css"))))

    def test_curl(self):
        self.start()
        css = read(self.world.host("srv/console/console.css"))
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
        write(self.world.host("srv/console/console.js"), text)
        write(self.world.host("srv/console/manifest.json"), b"")
        write(self.world.host("srv/console/favicon.svg"), binary)
        write(self.world.host("srv/console/index.html"), big)
        self.start()
        for _ in range(3):  # the first answer of each, then its kept text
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
        if size > 8 * 1024 * 1024:
            self.skipTest("the kernel's send buffers are larger than an answer can be")
        big = bytes((i * 31 + i // 97) & 0xFF for i in range(size))
        write(self.world.host("srv/console/console.js"), big)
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
        # The last write before the stall may still have sent part of its chunk
        # (and answers that count); the write after it waits its second and
        # sends nothing: the answer ends there, within two seconds.
        cut = receive(1.5, 0, until_closed=True)
        self.assertLess(len(cut), len(answer))
        self.assertEqual(cut, answer[:len(cut)])
        self.assertEqual(get("/"), ok(HTML, read(self.world.host("srv/console/index.html"))))

    def test_every_answer_carries_the_file_as_it_is_now(self):
        # The console keeps the encoded text of small files between connections;
        # a changed, replaced or removed file must show at once all the same.
        css = self.world.host("srv/console/console.css")
        html = self.world.host("srv/console/index.html")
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
        os.unlink(w.host("srv/console/console.css"))                    # missing
        os.unlink(w.host("srv/console/console.js"))
        os.symlink("index.html", w.host("srv/console/console.js"))      # symbolic link
        os.makedirs(w.host("outside"))
        write(w.host("outside/manifest.json"), b"{}")
        os.unlink(w.host("srv/console/manifest.json"))
        os.symlink("../../outside/manifest.json", w.host("srv/console/manifest.json"))  # leaves the root
        self.start()
        index = ok(HTML, read(w.host("srv/console/index.html")))
        for path in ("/console.css", "/console.js", "/manifest.json"):
            with self.subTest(path=path):
                self.assertEqual(get(path), NOT_FOUND)
                self.assertEqual(get("/"), index)

    def test_asset_directory_outside_the_roots(self):
        self.need_private_root()
        # Only /runtime/src is granted: the directory's files are refused, the
        # client files are still served.
        self.start(roots="/runtime/src")
        self.assertEqual(get("/"), NOT_FOUND)
        name = "selmir-client-runtime.js"
        self.assertEqual(get("/" + name), ok(JS, self.world.client_file(name)))

    def test_relative_and_missing_asset_directory(self):
        w = self.world
        css = read(w.host("srv/console/console.css"))
        c = self.start(args=["console"], cwd="/srv", roots=w.seen("srv/console") + ":/runtime/src")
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
        shutil.copytree(w.host("srv/console"), w.host("srv/xWRITE_SEP"))
        os.makedirs(w.host("srv/x"))
        self.start(args=[w.seen("srv/xWRITE_SEP")], roots=w.seen("srv") + ":/runtime/src")
        self.assertEqual(get("/"), NOT_FOUND)
        self.assertEqual(get("/console.js"), NOT_FOUND)
        self.assertEqual(os.listdir(w.host("srv/x")), [])  # nothing was written


class Lifetime(ConsoleTest):
    def test_thousand_connections_then_status_0_in_constant_memory(self):
        w = self.world
        big = bytes((i * 13) & 0xFF for i in range(200 * 1024))
        write(w.host("srv/console/favicon.svg"), big)
        css = ok(CSS, read(w.host("srv/console/console.css")))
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
        # Each connection's values are dropped with it: what is left is what
        # start-up made (a string per byte pair for the encoder, 65,536, and a
        # few hundred more) and the kept text of the small stylesheet, whatever
        # the traffic was. Kept, the 40 large answers alone would hold millions
        # of pairs.
        self.assertLess(counters[":pairs"], 100000, usage)
        self.assertLess(counters[":string-pool-bytes"], 65536, usage)
        self.assertLess(counters[":vector-items"], 65536, usage)
        self.assertGreaterEqual(counters[":scope-releases"], 1000, usage)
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
            r = zevo.run(APP, [self.world.host("srv/console")],
                         env={"ZEVO_ALLOW": ALLOW, "ZEVO_CAP_RESOURCES_43": "0.0.0.0:18714",
                              "ZEVO_CAP_RESOURCES_35": self.world.host("srv/console")}, timeout=60)
        self.assertEqual(r.status, 126, r)
        self.assertEqual(r.out, b"", r)
        self.assertEqual(r.err_lines, ["ZEVO_TRAP {:kind :capability :capability :net/listen "
                                       ":reason :net/listen-failed}"], r)


if __name__ == "__main__":
    zevo.main()
