"""Network capability (wires 43..49) against real loopback peers.

The program under test is zevo-netapp, which runs a script of (wire, request)
pairs from its command line and prints each reply on a line. Peers are Python
sockets on 127.0.0.1 with bounded time-outs; every test takes fresh ports from
the kernel so that parallel runs do not clash.
"""
import os
import resource
import socket
import struct
import tempfile
import threading
import time

import zevo

import exchange  # noqa: E402  (from scripts/, on the path through zevo)

ALLOW = "37,38,39,43,44,45,46,47"
with open(os.path.join(zevo.SOURCE, "VERSION")) as f:
    VERSION = f.read().strip()
APP = "zevo-netapp"
PEER_TIMEOUT = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ep(port):
    return "127.0.0.1:%d" % port


def cap_line(op, reason):
    return "ZEVO_TRAP {:kind :capability :capability :%s :reason :%s}" % (op, reason)


def net_env(listen=None, dial=None, allow=ALLOW, extra=None):
    env = {"ZEVO_ALLOW": allow, **(extra or {})}
    if listen is not None:
        env["ZEVO_CAP_RESOURCES_43"] = listen
    if dial is not None:
        env["ZEVO_CAP_RESOURCES_45"] = dial
    return env


def flatten(script):
    args = []
    for wire, request in script:
        args += [str(wire), request]
    return args


def run_script(script, listen=None, dial=None, allow=ALLOW, timeout=90, extra=None):
    return zevo.run(APP, flatten(script), env=net_env(listen, dial, allow, extra), timeout=timeout)


class Client(threading.Thread):
    """Connects to the program's listener (retrying until it listens) and
    runs `action(sock)`; keeps the socket open until `release` is set."""

    def __init__(self, port, action=None, count=1):
        super().__init__(daemon=True)
        self.port, self.action, self.count = port, action, count
        self.release = threading.Event()
        self.error = None
        self.result = None
        self.socks = []

    def connect(self):
        deadline = time.monotonic() + PEER_TIMEOUT
        while True:
            s = socket.socket()
            s.settimeout(PEER_TIMEOUT)
            try:
                s.connect(("127.0.0.1", self.port))
                return s
            except (ConnectionRefusedError, socket.timeout):
                s.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def run(self):
        try:
            for _ in range(self.count):
                self.socks.append(self.connect())
            if self.action:
                self.result = self.action(self.socks[-1])
            self.release.wait(PEER_TIMEOUT)
        except Exception as e:  # reported by finish()
            self.error = e
        finally:
            for s in self.socks:
                s.close()

    def finish(self, test):
        self.release.set()
        self.join(PEER_TIMEOUT)
        test.assertIsNone(self.error)
        return self.result


class Server:
    """A Python listener that accepts every connection in the background."""

    def __init__(self, rcvbuf=None, accept=True, backlog=16):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.stop = threading.Event()
        self.thread = None
        if accept:
            self.thread = threading.Thread(target=self.loop, daemon=True)
            self.thread.start()

    def loop(self):
        while not self.stop.is_set():
            try:
                c, _ = self.sock.accept()
                c.settimeout(PEER_TIMEOUT)
                self.conns.append(c)
            except (socket.timeout, OSError):
                pass

    def conn(self, i=0):
        deadline = time.monotonic() + PEER_TIMEOUT
        while len(self.conns) <= i and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.conns[i]

    def close(self):
        self.stop.set()
        if self.thread:
            self.thread.join(PEER_TIMEOUT)
        for c in self.conns:
            c.close()
        self.sock.close()


def timed(script, listen=None, dial=None):
    """Runs the script in the background with a sync after every pair; returns
    (status, [(reply line, seconds since the previous line)], stderr)."""
    args = []
    for wire, request in script:
        args += [str(wire), request, "sync", "-"]
    p = zevo.start(APP, args, env=net_env(listen, dial))
    lines = []
    last = time.monotonic()
    try:
        for raw in p.stdout:
            now = time.monotonic()
            lines.append((raw.decode().rstrip("\n"), now - last))
            last = now
        err = p.stderr.read().decode()
        status = p.wait(PEER_TIMEOUT)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        p.stdout.close()
        p.stderr.close()
    return status, lines, err


class NetTest(zevo.ZevoTest):
    def setUp(self):
        self.cleanups = []

    def tearDown(self):
        for c in self.cleanups:
            c()

    def server(self, **kw):
        s = Server(**kw)
        self.cleanups.append(s.close)
        return s

    def client(self, port, action=None, count=1):
        c = Client(port, action, count)
        self.cleanups.append(c.release.set)
        c.start()
        return c

    # ---- listen, accept, read, write, close --------------------------------

    def test_listen_accept_read_write_close(self):
        port = free_port()

        def peer(s):
            s.sendall(b"hello\x00\xff")
            got = b""
            while len(got) < 4:
                chunk = s.recv(16)
                if not chunk:
                    break
                got += chunk
            s.shutdown(socket.SHUT_WR)
            return got

        c = self.client(port, peer)
        r = run_script([(43, ep(port)), (44, "1 20000"), (46, "2 100 20000"),
                        (47, "2 0a414243"), (46, "2 100 20000"), (46, "2 100 20000"),
                        (47, "2"), (47, "2")], listen=ep(port))
        self.assertEqual(c.finish(self), b"\nABC")
        self.assertRun(r, status=126,
                       out="1\n2\n68656c6c6f00ff\n4\n\n\nclosed\n",
                       err_lines=[cap_line("net/write", "net/handle-not-open")])

    def test_lowest_free_entry_is_reused(self):
        port = free_port()
        c = self.client(port, count=6)
        accept = (44, "1 20000")
        r = run_script([(43, ep(port)), accept, accept, accept, accept,
                        (47, "5"), (47, "2"), accept, accept], listen=ep(port))
        c.finish(self)
        self.assertRun(r, status=0, out="1\n2\n3\n4\n5\nclosed\nclosed\n2\n5\n")

    def test_handle_budget_is_checked_before_the_wait(self):
        port = free_port()
        c = self.client(port, count=15)
        script = [(43, ep(port))] + [(44, "1 20000")] * 15 + [(44, "1 30000")]
        start = time.monotonic()
        r = run_script(script, listen=ep(port))
        elapsed = time.monotonic() - start
        c.finish(self)
        self.assertRun(r, status=126, out="".join("%d\n" % h for h in range(1, 17)),
                       err_lines=[cap_line("net/accept", "net/handle-budget")])
        self.assertLess(elapsed, 25)  # the 30-second accept never waited

    def test_listeners_cannot_be_closed_or_read(self):
        port = free_port()
        for request, wire, op in (("1", 47, "net/write"), ("1 0a", 47, "net/write"),
                                  ("1 10 0", 46, "net/read")):
            with self.subTest(request=request):
                r = run_script([(43, ep(port)), (wire, request)], listen=ep(port))
                self.assertRun(r, status=126, out="1\n",
                               err_lines=[cap_line(op, "net/handle-not-open")])

    def test_end_of_stream_and_reset(self):
        port = free_port()

        def peer(s):
            s.sendall(b"x")
            time.sleep(0.5)
            # Abortive close: the program sees a reset.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()

        c = self.client(port, peer)
        r = run_script([(43, ep(port)), (44, "1 20000"), (46, "2 10 20000"),
                        (46, "2 10 20000"), (47, "2 0a0b"), (47, "2 0a0b")],
                       listen=ep(port))
        c.finish(self)
        # The write after the reset answers "reset" and no signal ends the run.
        self.assertRun(r, status=0, out="1\n2\n78\nreset\nreset\nreset\n", err="")

    def test_timeouts_are_bounded(self):
        port = free_port()

        def peer(s):
            time.sleep(2.5)
            s.sendall(b"late")
            return None

        c = self.client(port, peer)
        status, lines, err = timed(
            [(43, ep(port)), (44, "1 20000"),
             (46, "2 10 0"),        # nothing pending: one immediate check
             (46, "2 10 800"),      # a peer that does not send
             (46, "2 10 20000"),    # data arrives after about 2.5 seconds
             (46, "2 10 0")],       # nothing more
            listen=ep(port))
        c.finish(self)
        self.assertEqual(status, 0, err)
        replies = [l for l, _ in lines]
        self.assertEqual(replies, ["1", "2", "timeout", "timeout", "6c617465", "timeout"])
        self.assertLess(lines[2][1], 4.0)
        self.assertGreaterEqual(lines[3][1], 0.7)
        self.assertLess(lines[3][1], 6.0)
        self.assertLess(lines[5][1], 4.0)

    def test_accept_without_client_times_out(self):
        port = free_port()
        status, lines, err = timed([(43, ep(port)), (44, "1 0"), (44, "1 900")],
                                   listen=ep(port))
        self.assertEqual(status, 0, err)
        self.assertEqual([l for l, _ in lines], ["1", "timeout", "timeout"])
        self.assertLess(lines[1][1], 4.0)
        self.assertGreaterEqual(lines[2][1], 0.85)
        self.assertLess(lines[2][1], 6.0)

    def test_timeout_zero_sees_pending_data(self):
        port = free_port()

        def peer(s):
            s.sendall(b"ready")

        c = self.client(port, peer)
        # Wait for the data with a long read of nothing (1 byte), then take the
        # rest with time-out 0.
        r = run_script([(43, ep(port)), (44, "1 20000"), (46, "2 1 20000"), (46, "2 16384 0")],
                       listen=ep(port))
        c.finish(self)
        self.assertRun(r, status=0, out="1\n2\n72\n65616479\n")

    def test_large_read_and_write(self):
        port = free_port()
        data = bytes(range(256)) * 80  # 20480 bytes

        def peer(s):
            s.sendall(data)
            got = b""
            while len(got) < 16384:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            return got

        c = self.client(port, peer)
        payload = bytes((7 * i) & 0xFF for i in range(16384))
        r = run_script([(43, ep(port)), (44, "1 20000"), (46, "2 1 20000"),
                        (47, "2 " + payload.hex()), (46, "2 16384 20000")], listen=ep(port))
        got = c.finish(self)
        self.assertEqual(r.status, 0, r)
        lines = r.out_lines
        self.assertEqual(lines[:4], ["1", "2", "00", "16384"])
        self.assertEqual(got, payload)
        chunk = bytes.fromhex(lines[4])
        self.assertTrue(1 <= len(chunk) <= 16384)
        self.assertEqual(chunk, data[1:1 + len(chunk)])

    # ---- dial --------------------------------------------------------------

    def test_dial_write_read(self):
        srv = self.server()
        # The peer answers once it has seen the request.
        done = threading.Event()

        def answer():
            c = srv.conn(0)
            if c.recv(16) == b"pi":
                c.sendall(b"po")
            done.set()

        t = threading.Thread(target=answer, daemon=True)
        t.start()
        r = run_script([(45, ep(srv.port) + " 30000"), (47, "1 7069"), (46, "1 10 20000"),
                        (47, "1")], dial=ep(srv.port))
        t.join(PEER_TIMEOUT)
        self.assertRun(r, status=0, out="1\n2\n706f\nclosed\n")

    def test_dial_refused_and_timeout(self):
        closed = free_port()
        full = self.server(accept=False, backlog=0)
        # Fill the listener's queue so that the next handshake is never answered.
        fillers = []
        for _ in range(4):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", full.port))
            fillers.append(s)
        self.cleanups.append(lambda: [s.close() for s in fillers])
        time.sleep(0.2)
        grants = ep(closed) + "," + ep(full.port)
        status, lines, err = timed([(45, ep(closed) + " 5000"), (45, ep(full.port) + " 700")],
                                   dial=grants)
        self.assertEqual(status, 0, err)
        # Entry 1 stays free after both failures: nothing was stored.
        self.assertEqual([l for l, _ in lines], ["refused", "timeout"])
        self.assertGreaterEqual(lines[1][1], 0.65)
        self.assertLess(lines[1][1], 6.0)

    def test_dial_unreachable(self):
        # The kernel refuses a TCP connection to a multicast or broadcast
        # address at connect time: no packet leaves the host.
        grants = "224.0.0.1:9,255.255.255.255:9"
        r = run_script([(45, "224.0.0.1:9 1000"), (45, "255.255.255.255:9 0")], dial=grants)
        self.assertRun(r, status=0, out="unreachable\nunreachable\n", err="")

    def test_failed_dial_leaves_table_unchanged(self):
        closed = free_port()
        srv = self.server()
        r = run_script([(45, ep(closed) + " 5000"), (45, ep(srv.port) + " 5000")],
                       dial=ep(closed) + "," + ep(srv.port))
        self.assertRun(r, status=0, out="refused\n1\n")

    def test_slow_reader_gives_partial_count(self):
        srv = self.server(rcvbuf=4096)
        chunk = "ab" * 16384
        start = time.monotonic()
        r = run_script([(45, ep(srv.port) + " 5000"), ("47*1000", "1 " + chunk)],
                       dial=ep(srv.port), timeout=180)
        elapsed = time.monotonic() - start
        self.assertEqual(r.status, 0, r)
        lines = r.out_lines
        self.assertEqual(lines[0], "1")
        counts = lines[1:]
        self.assertTrue(all(c == "16384" for c in counts[:-1]), counts)
        self.assertLess(int(counts[-1]), 16384, counts)
        self.assertLess(elapsed, 60)

    # ---- refusals ----------------------------------------------------------

    def test_trap_reasons(self):
        lport = free_port()
        srv = self.server()
        other = free_port()
        # Listener in entry 1, connection in entry 2.
        setup = [(43, ep(lport)), (45, ep(srv.port) + " 5000")]
        L = ep(lport)
        grants = L + ",10.255.255.1:%d" % other  # granted, but not a local address
        D = ep(srv.port)
        cases = [
            (43, L + " ", "net/listen", "net/malformed-request"),
            (43, "1.2.3:4.5", "net/listen", "net/malformed-request"),
            (43, "127.0.0.1:" + str(other), "net/listen", "net/address-not-granted"),
            (43, "10.255.255.1:" + str(other), "net/listen", "net/listen-failed"),
            (43, L, "net/listen", "net/listen-failed"),
            (44, "0 10", "net/accept", "net/handle-out-of-range"),
            (44, "17 10", "net/accept", "net/handle-out-of-range"),
            (44, "3 10", "net/accept", "net/handle-not-open"),
            (44, "2 10", "net/accept", "net/handle-not-open"),
            (44, "1 10 ", "net/accept", "net/malformed-request"),
            (44, "1 30001", "net/accept", "net/timeout-budget"),
            (44, "1 -5", "net/accept", "net/malformed-request"),
            (44, "x 5", "net/accept", "net/malformed-request"),
            (44, "1 +5", "net/accept", "net/malformed-request"),
            (45, D, "net/dial", "net/malformed-request"),
            (45, D + " 30001", "net/dial", "net/timeout-budget"),
            (45, D + " -1", "net/dial", "net/malformed-request"),
            (45, "127.0.0.1:%d 10" % other, "net/dial", "net/address-not-granted"),
            (46, "2 0 10", "net/read", "net/byte-budget"),
            (46, "2 16385 10", "net/read", "net/byte-budget"),
            (46, "2 10", "net/read", "net/malformed-request"),
            (46, "2 10 10 10", "net/read", "net/malformed-request"),
            (46, "2 10 30001", "net/read", "net/timeout-budget"),
            (46, "17 10 10", "net/read", "net/handle-out-of-range"),
            (47, "2 0", "net/write", "net/malformed-request"),
            (47, "2 0a0", "net/write", "net/malformed-request"),
            (47, "2 ", "net/write", "net/malformed-request"),
            (47, "2 0A", "net/write", "net/malformed-request"),
            (47, "2 0a 0a", "net/write", "net/malformed-request"),
            (47, "2 " + "0a" * 16385, "net/write", "net/byte-budget"),
            (47, "0", "net/write", "net/handle-out-of-range"),
            (47, "16", "net/write", "net/handle-not-open"),
        ]
        for wire, request, op, reason in cases:
            with self.subTest(wire=wire, request=request[:40]):
                r = run_script(setup + [(wire, request), (37, "not reached")],
                               listen=grants, dial=D)
                self.assertRun(r, status=126, out="1\n2\n", err_lines=[cap_line(op, reason)])

    def test_handle_budget_on_listen_and_dial(self):
        srv = self.server()
        D = ep(srv.port)
        ports = [free_port() for _ in range(2)]
        listen = ",".join(ep(p) for p in ports)
        base = [(45, D + " 5000")] * 15 + [(43, ep(ports[0]))]
        for wire, request, op in ((43, ep(ports[1]), "net/listen"), (45, D + " 5000", "net/dial")):
            with self.subTest(op=op):
                r = run_script(base + [(wire, request)], listen=listen, dial=D)
                self.assertRun(r, status=126, out="".join("%d\n" % h for h in range(1, 17)),
                               err_lines=[cap_line(op, "net/handle-budget")])

    def test_oversized_request_is_a_plain_trap(self):
        r = run_script([("47+65535", "1 ")])
        self.assertRun(r, status=120, out="", err_lines=[zevo.trap_line("ILL")])
        # 65536 bytes is within the request limit: the write limit refuses it.
        r = run_script([("47+65534", "1 ")])
        self.assertRun(r, status=126, err_lines=[cap_line("net/write", "net/handle-not-open")])

    # ---- the wait: the table's size, each handle once ---------------------

    def test_handles_query_answers_the_table_size(self):
        for handles, reply in ((None, "16"), ("1", "1"), ("1024", "1024"), ("65536", "65536")):
            with self.subTest(handles=handles):
                r = run_script([(48, "handles"), (48, "handles")], allow=ALLOW + ",48",
                               extra={"ZEVO_NET_HANDLES": handles})
                self.assertRun(r, status=0, out="%s\n%s\n" % (reply, reply), err="")
        # Only the word alone: anything else stays a malformed wait.
        for request in ("handles ", "handles 0", "handles handles", "HANDLES"):
            with self.subTest(request=request):
                r = run_script([(48, request)], allow=ALLOW + ",48")
                self.assertRun(r, status=126, out="",
                               err_lines=[cap_line("net/wait", "net/malformed-request")])

    def test_wait_names_each_handle_once(self):
        # Listener 1, connection 2: each may be waited for once, in one direction.
        def run(request):
            port = free_port()
            c = self.client(port)
            r = run_script([(43, ep(port)), (44, "1 20000"), (48, request), (37, "end")],
                           allow=ALLOW + ",48", listen=ep(port))
            c.finish(self)
            return r

        r = run("1r 2w 0")
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.out_lines[2], r"^[0-9]+ 2w$")
        for request in ("2r 2r 0", "2r 2w 0", "2w 02r 0", "1r 2r 1r 0", "1r 1w 0",
                        "2r 2r 30001"):
            with self.subTest(request=request):
                self.assertRun(run(request), status=126, out="1\n2\n",
                               err_lines=[cap_line("net/wait", "net/malformed-request")])

    def test_a_wait_the_kernel_refuses_is_an_explained_trap(self):
        # Three connections, then the open-files limit is lowered from outside
        # below them: the kernel refuses a wait on all three.
        port = free_port()
        go = threading.Event()

        def peer(s):
            go.wait(PEER_TIMEOUT)
            s.sendall(b"x")

        c = self.client(port, peer, count=3)
        script = [(43, ep(port))] + [(44, "1 20000")] * 3 + [
            ("sync", "-"), (46, "4 1 20000"), (48, "2r 3r 4r 0"), (37, "not reached")]
        env = net_env(listen=ep(port), allow=ALLOW + ",48", extra={"ZEVO_EXPLAIN": "1"})
        p = zevo.start(APP, flatten(script), env=env)
        try:
            lines = [p.stdout.readline() for _ in range(4)]
            self.assertEqual(lines, [b"1\n", b"2\n", b"3\n", b"4\n"])
            resource.prlimit(p.pid, resource.RLIMIT_NOFILE, (2, 2))
            go.set()
            out, err = p.communicate(timeout=PEER_TIMEOUT)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        c.finish(self)
        self.assertEqual(p.returncode, 120, err)
        self.assertEqual(out, b"78\n")
        self.assertEqual(err.decode().splitlines(), [
            "zevo: a wait for network readiness failed (more entries than the open-files limit "
            "allows): EINVAL (invalid argument) (zevo %s)" % VERSION, zevo.trap_line("ILL")])

    # ---- send-file ---------------------------------------------------------

    def test_a_file_that_shrinks_during_a_send_fails_it(self):
        # A 64 MiB file, attached and partly sent while the client does not
        # read; then cut, below what went out or a little after it. Every
        # step after the end of the shorter file answers "failed", never
        # "done", and the client gets what went out, then the close. (What
        # was still queued in the kernel when the file was cut may show the
        # cut: the bytes travel without a copy.)
        size = 64 * 1024 * 1024
        data = bytes(range(256)) * (size // 256)
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "big.bin")
            for name, cut, rest in (("below", lambda sent: sent // 2, ["failed"] * 3),
                                    ("after", lambda sent: sent + 1000,
                                     ["1000", "failed", "failed"])):
                with self.subTest(cut=name):
                    with open(path, "wb") as f:
                        f.write(data)
                    self.shrinking_send(root, path, data, cut, rest)

    def shrinking_send(self, root, path, data, cut, rest):
        port = free_port()
        go = threading.Event()

        def peer(s):
            go.wait(PEER_TIMEOUT)
            s.sendall(b"x")
            return exchange.read_until_close(s)

        c = self.client(port, peer)
        script = [(43, ep(port)), (44, "1 20000"), (49, "2 " + path), (49, "2"), ("sync", "-"),
                  (46, "2 1 20000"), (48, "2w 20000"), (49, "2"), (49, "2"), (49, "2"), (47, "2")]
        env = net_env(listen=ep(port), allow="35,37,38,39,43,44,46,47,48,49",
                      extra={"ZEVO_CAP_RESOURCES_35": root})
        p = zevo.start(APP, flatten(script), env=env)
        try:
            lines = [p.stdout.readline().decode().rstrip("\n") for _ in range(4)]
            self.assertEqual(lines[:3], ["1", "2", str(len(data))], lines)
            sent = int(lines[3])
            self.assertTrue(0 < sent < len(data), lines)
            os.truncate(path, cut(sent))
            go.set()
            out, err = p.communicate(timeout=PEER_TIMEOUT)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual(p.returncode, 0, err)
        tail = out.decode().splitlines()
        self.assertEqual(tail[0], "78")
        self.assertRegex(tail[1], r"^[0-9]+ 2w$")
        self.assertEqual(tail[2:], rest + ["closed"])
        got = c.finish(self)
        self.assertEqual(len(got), sent + (1000 if rest[0] == "1000" else 0))

    def test_network_wires_need_the_allow_set(self):
        r = run_script([(43, "127.0.0.1:80")], allow="37,38,39,44")
        self.assertRun(r, status=120, err_lines=[zevo.trap_line("ILL")])

    # ---- grant lists -------------------------------------------------------

    def test_grant_spellings_compare_as_endpoints(self):
        port = free_port()
        for grant, request in (("127.000.000.001:%05d" % port, ep(port)),
                               (ep(port), "127.0.0.01:0%d" % port),
                               ("127.0.0.1:80,%s,%s" % (ep(port), ep(port)), ep(port))):
            with self.subTest(grant=grant):
                r = run_script([(43, request)], listen=grant)
                self.assertRun(r, status=0, out="1\n")

    def test_malformed_grants_stop_startup(self):
        sixteen = ",".join("127.0.0.%d:80" % i for i in range(1, 17))
        bad = ["1.2.3.4:0", "1.2.3.4:65536", "256.1.1.1:80", "1.2.3.4", "1.2.3.4:80:81",
               "1.2.3.4.5:80", "1.2.3.4:+80", "localhost:80", "[::1]:80", " 1.2.3.4:80",
               "1.2.3.4:80 ", "1.2.3.4:80,", ",1.2.3.4:80", "1.2.3.4:80,,1.2.3.4:81",
               "1.2.3.4:" + "0" * 19 + "80", "1.2.3.4:9223372036854775807",
               sixteen + ",127.0.0.99:80"]
        for value in bad:
            for var in ("listen", "dial"):
                with self.subTest(value=value[:40], var=var):
                    kw = {var: value}
                    if var == "dial":
                        kw["listen"] = "127.0.0.1:80"  # a valid listen list does not help
                    r = run_script([(37, "started")], **kw)
                    self.assertRun(r, status=2, out="", err="")
        # Sixteen items are fine, and so is any value when no network wire is allowed.
        self.assertRun(run_script([(37, "ok")], listen=sixteen, dial=sixteen), status=0,
                       out="ok2\n")
        self.assertRun(run_script([(37, "ok")], listen="1.2.3.4", dial=",", allow="37,38,39"),
                       status=0, out="ok2\n")
        # Empty values are empty lists: every listen is refused.
        r = run_script([(43, "127.0.0.1:80")], listen="", dial="")
        self.assertRun(r, status=126, err_lines=[cap_line("net/listen", "net/address-not-granted")])


if __name__ == "__main__":
    zevo.main()
