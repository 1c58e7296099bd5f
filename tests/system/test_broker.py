"""The broker channel (wire 42) against a stand-in broker played by the test:
two pipes (or a socket pair) inherited by the program, 4-byte little-endian
length frames, one request then one reply.

The x86-64 runs have the system-call filter in force; with no filesystem root
granted, `read` is admitted only on the broker's read descriptor.
"""
import os
import socket
import struct
import subprocess
import tempfile
import threading

import zevo

APP = "zevo-miscapp"
SIGILL = zevo.trap_line("ILL")
ALLOW = "37,38,39,42"
# Descriptor numbers the program sees (well above anything the test holds).
WFD, RFD = 40, 41
LIMIT = 8 * 1024 * 1024
POOL = 256 * 1024 * 1024


def refusal_line(name):
    return "ZEVO_TRAP {:kind :capability :wire 42 :refusal :%s}" % name


def frame(data):
    return struct.pack("<I", len(data)) + data


class Broker:
    """Plays the broker on the far ends of the channel. Each script item
    answers one request: bytes are sent as a framed reply, ("raw", bytes) as
    they stand. After the script the broker closes its ends."""

    def __init__(self, script, reader, writer):
        self.script, self.reader, self.writer = list(script), reader, writer
        self.requests = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.reader.read(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def _serve(self):
        try:
            for item in self.script:
                head = self._read(4)
                if head is None:
                    return
                body = self._read(struct.unpack("<I", head)[0])
                if body is None:
                    return
                self.requests.append(body)
                self.writer.write(item[1] if isinstance(item, tuple) else frame(item))
                self.writer.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass
        finally:
            for f in (self.writer, self.reader):
                try:
                    f.close()
                except OSError:
                    pass

    def join(self):
        self.thread.join(30)


def _placed(fds):
    """Duplicates (source, target) descriptor pairs onto their targets in the
    test process so the program inherits them there; returns the targets."""
    for src, dst in fds:
        os.dup2(src, dst, inheritable=True)
    return [dst for _, dst in fds]


def run_program(args, setting, keep, allow=ALLOW, env=None, timeout=120):
    e = {"ZEVO_ALLOW": allow}
    if setting is not None:
        e["ZEVO_CAP_RESOURCES_42"] = setting
    e.update(env or {})
    p = subprocess.Popen(zevo.command(APP, args), env=zevo.environment(e),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, pass_fds=keep)
    for fd in keep:
        os.close(fd)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        raise
    return zevo.Result(p.returncode, out, err)


def exchange(args, script, allow=ALLOW, use_socket=False, env=None):
    """Runs the program with a channel on WFD (requests) and RFD (replies)
    and a broker following the script; returns (result, requests)."""
    if use_socket:
        ours, theirs = socket.socketpair()
        keep = _placed([(theirs.fileno(), WFD), (theirs.fileno(), RFD)])
        theirs.close()
        reader = ours.makefile("rb", buffering=0)
        writer = ours.makefile("wb", buffering=0)
        ours.close()
    else:
        req_r, req_w = os.pipe()
        rep_r, rep_w = os.pipe()
        keep = _placed([(req_w, WFD), (rep_r, RFD)])
        os.close(req_w)
        os.close(rep_r)
        reader = os.fdopen(req_r, "rb", buffering=0)
        writer = os.fdopen(rep_w, "wb", buffering=0)
    broker = Broker(script, reader, writer)
    r = run_program(args, "%d,%d" % (WFD, RFD), keep, allow=allow, env=env)
    broker.join()
    return r, broker.requests


class Exchange(zevo.ZevoTest):
    def test_requests_and_replies(self):
        for use_socket in (False, True):
            with self.subTest(socket=use_socket):
                r, reqs = exchange(
                    ["b", "hello", "b", "", "b", "h\u00e9llo \u2713", "b", "ok!", "b", "x"],
                    [b"world", b"", "\u00fcnic\u00f6de".encode(), b"a!b", b"ok!"],
                    use_socket=use_socket)
                self.assertRun(r, status=0, err="",
                               out="5:world\n0:\n9:\u00fcnic\u00f6de\n3:a!b\n3:ok!\n")
                self.assertEqual(reqs, [b"hello", b"", "h\u00e9llo \u2713".encode(), b"ok!", b"x"])

    def test_large_request_and_reply_at_the_limit(self):
        # A request much larger than a pipe's buffer, then a reply of exactly
        # 8 MiB, which is accepted.
        r, reqs = exchange(["B", str(1024 * 1024 + 1), "l", "big"],
                           [b"done", b"x" * LIMIT])
        self.assertRun(r, status=0, err="", out="4:done\n%d\n" % LIMIT)
        self.assertEqual(reqs, [b"a" * (1024 * 1024 + 1), b"big"])

    def test_reply_over_the_limit_is_a_value_trap(self):
        r, reqs = exchange(["o", "before\n", "l", "big"], [("raw", struct.pack("<I", LIMIT + 1))])
        self.assertRun(r, status=120, out="before\n",
                       err_lines=[SIGILL, "ZEVO_TRAP {:kind :value :reason :string/too-large}"])
        self.assertEqual(reqs, [b"big"])
        r, _ = exchange(["l", "big"], [("raw", b"\xff\xff\xff\xff")])
        self.assertRun(r, status=120,
                       err_lines=[SIGILL, "ZEVO_TRAP {:kind :value :reason :string/too-large}"])

    def test_reply_larger_than_the_free_pool_is_a_budget_trap(self):
        # Leaves less than 8 MiB free in the string pool, then announces 8 MiB.
        fill = POOL - LIMIT + 1
        r, reqs = exchange(["f", str(fill), "l", "x"], [("raw", struct.pack("<I", LIMIT))])
        self.assertRun(r, status=120, out="", err_lines=[
            SIGILL, "ZEVO_TRAP {:kind :budget :reason :budget/bytes :arena :string-pool}"])
        self.assertEqual(reqs, [b"x"])  # the request went out: the trap is the reply's

    def test_reply_that_is_not_text_is_a_plain_trap(self):
        r, _ = exchange(["b", "q"], [b"\xff\xfe"])
        self.assertRun(r, status=120, out="", err_lines=[SIGILL])


class Refusals(zevo.ZevoTest):
    def test_refusal_names(self):
        seventy = "abcdefghij/klmnopqrs-tuvwxyz0123456789abcdefghijklmnopqrstuvwxyz012345"
        self.assertEqual(len(seventy), 70)
        cases = [(b"!net/denied", "net/denied"), (b"!Denied", "unnamed"), (b"!", "unnamed"),
                 (b"!abc def", "abc"), (("!" + seventy).encode(), seventy[:64]),
                 (b"!a\xffb", "a")]
        for reply, name in cases:
            with self.subTest(reply=reply):
                r, reqs = exchange(["o", "before\n", "b", "may-i", "o", "after\n"], [reply])
                self.assertRun(r, status=120, out="before\n",
                               err_lines=[refusal_line(name), SIGILL])
                self.assertEqual(reqs, [b"may-i"])

    def test_structured_report_after_a_refusal(self):
        r, _ = exchange(["b", "q"], [b"!no"], env={"ZEVO_STRUCTURED_REPORT": "1"})
        self.assertEqual(r.status, 120, r)
        self.assertEqual(r.err_lines, [refusal_line("no"), SIGILL])
        self.assertTrue(r.out_lines[-1].startswith("{:status :trap :exit 120"), r)


class BrokenChannel(zevo.ZevoTest):
    def test_broker_gone_or_short(self):
        cases = [
            ("gone before the request", []),
            ("no reply", [("raw", b"")]),
            ("short header", [("raw", b"\x05\x00")]),
            ("short body", [("raw", struct.pack("<I", 10) + b"abc")]),
            ("second request unanswered", [b"one"]),
        ]
        for name, script in cases:
            with self.subTest(case=name):
                r, _ = exchange(["b", "first", "b", "second"], script)
                out = "3:one\n" if script == [b"one"] else ""
                self.assertRun(r, status=120, out=out, err_lines=[SIGILL])

    def test_closed_request_end_is_a_plain_trap_not_sigpipe(self):
        req_r, req_w = os.pipe()
        rep_r, rep_w = os.pipe()
        keep = _placed([(req_w, WFD), (rep_r, RFD)])
        for fd in (req_r, req_w, rep_r):
            os.close(fd)
        r = run_program(["o", "before\n", "b", "hello"], "%d,%d" % (WFD, RFD), keep)
        os.close(rep_w)
        self.assertRun(r, status=120, out="before\n", err_lines=[SIGILL])


class Configuration(zevo.ZevoTest):
    def _pipes(self):
        req_r, req_w = os.pipe()
        rep_r, rep_w = os.pipe()
        keep = _placed([(req_w, WFD), (rep_r, RFD)])
        for fd in (req_r, req_w, rep_r, rep_w):
            os.close(fd)
        return keep

    def test_malformed_settings_end_start_up_with_status_2(self):
        settings = ["%d" % WFD, "%d,%d" % (WFD, WFD), "2,%d" % RFD, "%d,1024" % WFD,
                    "%d,%d,7" % (WFD, RFD), "%d, %d" % (WFD, RFD), "+%d,%d" % (WFD, RFD),
                    "", None, "%d,%d" % (RFD, 42), "00000000000000000040,41"]
        for setting in settings:
            for allowed in (True, False):
                with self.subTest(setting=setting, allowed=allowed):
                    keep = self._pipes()
                    r = run_program(["o", "ran\n"], setting, keep,
                                    allow=ALLOW if allowed else "37,38,39")
                    if allowed:
                        self.assertRun(r, status=2, out="", err="")
                    else:
                        self.assertRun(r, status=0, out="ran\n", err="")

    def test_descriptor_kinds(self):
        # Only pipes and sockets are channel ends.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "file")
            open(path, "w").close()
            master, slave = os.openpty()
            kinds = {
                "regular file": lambda: os.open(path, os.O_RDWR),
                "terminal": lambda: os.dup(slave),
                "directory": lambda: os.open(d, os.O_RDONLY),
                "character device": lambda: os.open("/dev/null", os.O_RDWR),
            }
            try:
                for name, opener in kinds.items():
                    for position in (0, 1):
                        with self.subTest(kind=name, position=position):
                            req_r, req_w = os.pipe()
                            other = opener()
                            pair = [(req_w, WFD), (other, RFD)] if position else \
                                   [(other, WFD), (req_w, RFD)]
                            keep = _placed(pair)
                            for fd in (req_r, req_w, other):
                                os.close(fd)
                            r = run_program(["o", "ran\n"], "%d,%d" % (WFD, RFD), keep)
                            self.assertRun(r, status=2, out="", err="")
                # A descriptor that is not open at all.
                req_r, req_w = os.pipe()
                keep = _placed([(req_w, WFD)])
                os.close(req_r)
                os.close(req_w)
                r = run_program(["o", "ran\n"], "%d,%d" % (WFD, RFD), keep)
                self.assertRun(r, status=2, out="", err="")
            finally:
                os.close(master)
                os.close(slave)

    def test_configured_channel_without_use(self):
        # A well-formed channel that the program never uses: a normal run.
        keep = self._pipes()
        r = run_program(["o", "ran\n"], "%d,%d" % (WFD, RFD), keep)
        self.assertRun(r, status=0, out="ran\n", err="")

    def test_not_allowed_wire(self):
        keep = self._pipes()
        r = run_program(["b", "x"], "%d,%d" % (WFD, RFD), keep, allow="37,38,39")
        self.assertRun(r, status=120, out="", err_lines=[SIGILL])


if __name__ == "__main__":
    zevo.main()
