"""Host-call dispatcher, cap-probe and the console operations (wires 37-39).

zevo-fsapp runs the steps named on its command line. To see exactly which
write calls reach the kernel, standard output (and standard error, where the
order of the two streams matters) is a SOCK_SEQPACKET socket: every write
call arrives as one record.
"""
import fcntl
import os
import socket
import subprocess
import time

import zevo

APP = "zevo-fsapp"
TRAP = zevo.trap_line("ILL")


def records(args, env=None, both=True, timeout=60):
    """Runs the app with standard output (and standard error when both) on a
    packet socket; returns (status, list of records)."""
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    theirs.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    ours.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    with ours:
        p = subprocess.Popen(zevo.command(APP, args), env=zevo.environment(env),
                             stdin=subprocess.DEVNULL, stdout=theirs.fileno(),
                             stderr=theirs.fileno() if both else subprocess.DEVNULL)
        theirs.close()
        ours.settimeout(timeout)
        got = []
        while True:
            r = ours.recv(1 << 20)
            if not r:
                break
            got.append(r)
        status = p.wait(timeout=timeout)
    return status, got


def dots(n):
    return b"." * n


class StdoutBuffering(zevo.ZevoTest):
    def test_write_calls(self):
        cases = [
            # steps, the write calls that reach the kernel
            (["n", "65536"], [dots(65536)]),                       # direct, no flush
            (["o", ".", "n", "65536"], [b".", dots(65536)]),       # flush, then direct
            (["n", "65535", "n", "1"], [dots(65536)]),             # fills exactly
            (["n", "65535", "n", "2"], [dots(65535), dots(2)]),    # flush, then buffer
            (["n", "65537"], [dots(65537)]),
            (["o", "a", "n", "65537", "o", "b"], [b"a", dots(65537), b"b"]),
            (["o", "a", "o", "", "o", "b"], [b"ab"]),
            (["o", ""], []),                                        # nothing written at all
        ]
        for steps, want in cases:
            with self.subTest(steps=[s[:8] for s in steps]):
                status, got = records(steps)
                self.assertEqual(status, 0)
                self.assertEqual([len(r) for r in got], [len(r) for r in want])
                self.assertEqual(got, want)

    def test_streams_stay_in_call_order(self):
        status, got = records(["o", "1", "e", "2", "o", "3", "o", "4", "e", "5", "o", "6"])
        self.assertEqual(status, 0)
        self.assertEqual(got, [b"1", b"2", b"34", b"5", b"6"])

    def test_empty_stderr_write_flushes_stdout_and_writes_nothing(self):
        status, got = records(["o", "a", "E", ""])
        self.assertEqual(status, 0)
        self.assertEqual(got, [b"a", b"[0]"])  # the flush, then the reply at the end
        r = zevo.run(APP, ["o", "a", "E", ""])
        self.assertRun(r, status=0, out="a[0]", err="")

    def test_replies_are_byte_counts(self):
        r = zevo.run(APP, ["R", "hello", "R", "", "E", "h\u00e9", "R", "\u20ac"])
        self.assertRun(r, status=0, out="hello[5][0][3]\u20ac[3]".encode(), err="h\u00e9")

    def test_trap_report_comes_after_buffered_output(self):
        status, got = records(["o", "before", "a", "1x"])
        self.assertEqual(status, 120)
        self.assertEqual(got, [b"before", (TRAP + "\n").encode()])

    def test_failed_writes_trap(self):
        with open("/dev/full", "wb") as full:
            for steps, stream in [(["o", "x"], "out"),           # flush at the end fails
                                  (["n", "65536"], "out"),       # the direct write fails
                                  (["e", "x"], "err"),
                                  (["o", "x", "e", "y"], "out")]:  # the flush before stderr
                with self.subTest(steps=steps):
                    p = subprocess.run(zevo.command(APP, steps), env=zevo.environment(),
                                       stdin=subprocess.DEVNULL,
                                       stdout=full if stream == "out" else subprocess.PIPE,
                                       stderr=full if stream == "err" else subprocess.PIPE,
                                       timeout=60)
                    self.assertEqual(p.returncode, 120)


class NonBlockingStdout(zevo.ZevoTest):
    """Standard output a non-blocking pipe of 4 KiB (as some parents hand it
    over): a full pipe is waited for, within the stall limit of a second."""

    def start(self, steps):
        r, w = os.pipe()
        fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ
        os.set_blocking(w, False)
        p = subprocess.Popen(zevo.command(APP, steps), env=zevo.environment(),
                             stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
        os.close(w)
        return p, r

    def test_slow_reader_gets_every_byte(self):
        # 65,537 bytes written straight through, two buffered, then 1 MiB and
        # a line feed through the buffer: far more than the pipe holds.
        p, r = self.start(["n", "65537", "o", "ab", "p", "-"])
        out = b""
        with os.fdopen(r, "rb", buffering=0) as f:
            while True:
                time.sleep(0.001)
                chunk = f.read(4096)
                if not chunk:
                    break
                out += chunk
        err = p.stderr.read()
        p.stderr.close()
        self.assertEqual(p.wait(timeout=60), 0, err)
        self.assertEqual(err, b"")
        self.assertEqual(len(out), 65537 + 2 + (1 << 20) + 1)
        self.assertEqual(out, b"." * 65537 + b"ab" + b"." * (1 << 20) + b"\n")

    def test_reader_that_never_reads_ends_in_a_plain_trap(self):
        # 10,000 bytes wait in the buffer until the flush at the end; the pipe
        # takes 4 KiB of them and then nothing for a second.
        p, r = self.start(["o", "x" * 10000])
        try:
            _, err = p.communicate(timeout=60)
        finally:
            out = os.read(r, 65536)
            os.close(r)
        self.assertEqual(p.returncode, 120)
        self.assertEqual(err.decode().splitlines(), [TRAP])
        self.assertEqual(out, b"x" * 4096)


class ArgumentAccess(zevo.ZevoTest):
    def test_indexes(self):
        # The app's own step arguments form the list: a INDEX o "" o tail.
        cases = [
            ("", "[6]"),                         # the empty payload asks for the count
            ("0", "[a]"),
            ("1", "[1]"),                        # argument 1 is the index text itself
            ("5", "[tail]"),
            ("0000000000000000005", "[tail]"),   # 19 digits, leading zeros
            ("6", "[]"),                         # at the count: a new empty string
            ("9223372036854775807", "[]"),
        ]
        for index, want in cases:
            with self.subTest(index=index):
                r = zevo.run(APP, ["a", index, "o", "", "o", "tail"])
                self.assertRun(r, status=0, out=want + "tail", err="")

    def test_eighth_argument(self):
        args = ["a", "007", "o", "", "o", "", "o", "seventh"]
        r = zevo.run(APP, args)
        self.assertRun(r, status=0, out="[seventh]seventh", err="")

    def test_malformed_indexes_trap(self):
        for index in ["1x", "x", "-1", "+1", " 1", "1 ", "00000000000000000001",
                      "9223372036854775808", "9999999999999999999", "\u0661"]:
            with self.subTest(index=index):
                r = zevo.run(APP, ["o", "before", "a", index])
                self.assertRun(r, status=120, out="before", err_lines=[TRAP])

    def test_argument_that_is_not_utf8_traps_at_the_result_check(self):
        r = zevo.run(APP, [b"o", b"before", b"a", b"4", b"\xff\xfe"])
        self.assertRun(r, status=120, out="before", err_lines=[TRAP])
        r = zevo.run(APP, [b"o", b"ok", b"o", b"", b"x", b"\xff\xfe"])  # never accessed
        self.assertEqual(r.out, b"ok")


class Dispatcher(zevo.ZevoTest):
    def test_tags(self):
        self.assertRun(zevo.run(APP, ["t", "37.1.1"]), status=0, out="x[1]", err="")
        for spec in ["37.8.8", "35.1.8", "35.8.1", "37.1.8", "37.2.2", "37.0.0", "38.8.8"]:
            with self.subTest(spec=spec):
                r = zevo.run(APP, ["o", "before", "t", spec])
                self.assertRun(r, status=120, out="before", err_lines=[TRAP])

    def test_allow_set(self):
        cases = [
            # ZEVO_ALLOW, step, outcome
            (None, "37.1.1", 0),
            (None, "3.1.1", 120),          # digest: not allowed by default
            (None, "300.1.1", 120),        # outside 0..255
            ("38,37", "39.1.1", 120),
            ("38,37,100", "100.1.1", 120),  # allowed, but no operation
            ("38,37", "37.1.1", 0),
        ]
        for allow, spec, status in cases:
            with self.subTest(allow=allow, spec=spec):
                env = {"ZEVO_ALLOW": allow} if allow else None
                r = zevo.run(APP, ["t", spec], env=env)
                self.assertEqual(r.status, status, r)
                if status == 120:
                    self.assertEqual(r.err_lines, [TRAP])

    def test_cap_probe(self):
        r = zevo.run(APP, ["c", "37"])
        self.assertRun(r, status=0, out="[42]", err="")
        r = zevo.run(APP, ["c", "100"], env={"ZEVO_ALLOW": "38,37,100"})
        self.assertRun(r, status=0, out="[42]", err="")  # no operation needed
        for wire, allow in [("3", None), ("256", None), ("39", "38,37")]:
            with self.subTest(wire=wire):
                env = {"ZEVO_ALLOW": allow} if allow else None
                r = zevo.run(APP, ["o", "before", "c", wire], env=env)
                self.assertRun(r, status=120, out="before", err_lines=[TRAP])


if __name__ == "__main__":
    zevo.main()
