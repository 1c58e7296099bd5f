"""Clock (wire 7), entropy (wire 23) and digest (wire 3) on the real programs.

The x86-64 runs have the system-call filter in force: the allow sets below
grant no filesystem root, so getrandom is admitted only through wire 23.
"""
import ctypes
import hashlib
import platform
import re
import time

import zevo

APP = "zevo-miscapp"
SIGILL = zevo.trap_line("ILL")
ENTROPY_LINE = ("ZEVO_TRAP {:kind :capability :capability :entropy/draw"
                " :reason :entropy/unavailable}")


def run(args, allow="3,7,23,37,38,39", env=None, **kw):
    e = {"ZEVO_ALLOW": allow}
    e.update(env or {})
    return zevo.run(APP, args, env=e, **kw)


def replies(r):
    """The "<length>:<reply>" lines, as (length, reply) pairs."""
    out = []
    for line in r.out_lines:
        n, _, text = line.partition(":")
        out.append((int(n), text))
    return out


class Clock(zevo.ZevoTest):
    def test_wall_is_milliseconds_since_1970(self):
        before = time.time_ns() // 1_000_000
        r = run(["c", "wall", "c", "wall"])
        after = time.time_ns() // 1_000_000
        self.assertRun(r, status=0, err="")
        values = replies(r)
        self.assertEqual(len(values), 2, r)
        for n, text in values:
            self.assertRegex(text, r"^[1-9][0-9]{12}$")
            self.assertEqual(n, 13)
            self.assertTrue(before <= int(text) <= after, (before, text, after))
        self.assertLessEqual(int(values[0][1]), int(values[1][1]))

    def test_monotonic_is_nanoseconds_and_never_goes_back(self):
        before = time.monotonic_ns()
        r = run(["c", "monotonic"] * 20)
        after = time.monotonic_ns()
        self.assertRun(r, status=0, err="")
        values = [int(text) for _, text in replies(r)]
        self.assertEqual(len(values), 20, r)
        self.assertTrue(all(re.fullmatch(r"[1-9][0-9]*", t) for _, t in replies(r)), r)
        self.assertEqual(values, sorted(values))
        self.assertTrue(before <= values[0] and values[-1] <= after, (before, values, after))

    def test_the_two_clocks_interleave(self):
        r = run(["c", "monotonic", "c", "wall", "c", "monotonic"])
        self.assertRun(r, status=0, err="")
        (_, m1), (_, w), (_, m2) = replies(r)
        self.assertEqual(len(w), 13)
        self.assertLessEqual(int(m1), int(m2))

    def test_other_requests_are_plain_traps(self):
        for req in ["Wall", "wall ", " wall", "mono", "", "MONOTONIC", "monotonic2", "wal"]:
            with self.subTest(req=req):
                r = run(["o", "before\n", "c", req, "o", "after\n"])
                self.assertRun(r, status=120, out="before\n", err_lines=[SIGILL])

    def test_not_allowed(self):
        r = run(["c", "wall"], allow="37,38,39")
        self.assertRun(r, status=120, out="", err_lines=[SIGILL])


def _deny_getrandom():
    """Child set-up: a seccomp filter under which getrandom fails with ENOSYS,
    as on a kernel without it (x86-64 host numbers; the emulator's calls for
    the AArch64 program go through the host kernel too)."""
    libc = ctypes.CDLL(None, use_errno=True)

    class Insn(ctypes.Structure):
        _fields_ = [("code", ctypes.c_uint16), ("jt", ctypes.c_uint8), ("jf", ctypes.c_uint8),
                    ("k", ctypes.c_uint32)]

    class Prog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.POINTER(Insn))]

    allow, enosys = 0x7FFF0000, 0x00050000 | 38
    code = [(0x20, 0, 0, 4), (0x15, 1, 0, 0xC000003E), (0x06, 0, 0, allow),
            (0x20, 0, 0, 0), (0x15, 0, 1, 318), (0x06, 0, 0, enosys), (0x06, 0, 0, allow)]
    insns = (Insn * len(code))(*[Insn(*c) for c in code])
    prog = Prog(len(code), insns)
    if libc.prctl(38, 1, 0, 0, 0) != 0 or libc.prctl(22, 2, ctypes.byref(prog), 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "seccomp")


class Entropy(zevo.ZevoTest):
    def test_counts(self):
        for req, n in [("1", 1), ("32", 32), ("256", 256), ("0016", 16),
                       ("0000000000000000007", 7)]:
            with self.subTest(req=req):
                r = run(["r", req])
                self.assertRun(r, status=0, err="")
                (length, text), = replies(r)
                self.assertEqual(length, 2 * n)
                self.assertRegex(text, r"^[0-9a-f]{%d}$" % (2 * n))

    def test_draws_differ(self):
        r = run(["r", "32", "r", "32", "r", "256"])
        self.assertRun(r, status=0, err="")
        a, b, c = (text for _, text in replies(r))
        self.assertNotEqual(a, b)
        # 256 random bytes use (nearly) every hexadecimal digit.
        self.assertGreaterEqual(len(set(c)), 14)

    def test_bad_requests_are_plain_traps(self):
        for req in ["0", "257", "", "+5", "-5", " 5", "5 ", "1e2", "00000000000000000016",
                    "9999999999999999999", "18446744073709551617"]:
            with self.subTest(req=req):
                r = run(["o", "before\n", "r", req])
                self.assertRun(r, status=120, out="before\n", err_lines=[SIGILL])

    def test_kernel_without_getrandom_is_the_entropy_trap(self):
        if platform.machine() != "x86_64":
            self.skipTest("the stand-in filter uses x86-64 host numbers")
        r = run(["o", "before\n", "r", "16", "o", "after\n"], preexec_fn=_deny_getrandom)
        self.assertRun(r, status=126, out="before\n", err_lines=[ENTROPY_LINE])
        # The same stand-in leaves the other operations alone.
        r = run(["d", "abc"], preexec_fn=_deny_getrandom)
        self.assertRun(r, status=0, err="")

    def test_filter_admits_getrandom_only_with_wire_23(self):
        # With wire 23 and no filesystem root the draw works under the filter.
        r = run(["r", "8"], allow="23,37,38")
        self.assertRun(r, status=0, err="")
        # Without it the wire itself is refused by the dispatcher.
        r = run(["r", "8"], allow="37,38,39")
        self.assertRun(r, status=120, out="", err_lines=[SIGILL])


class Digest(zevo.ZevoTest):
    def test_messages(self):
        for msg in ["", "abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "h\u00e9llo w\u00f6rld \u2713 \U0001f600", "!", "a b c"]:
            with self.subTest(msg=msg):
                r = run(["d", msg])
                self.assertRun(r, status=0, err="",
                               out="64:%s\n" % hashlib.sha256(msg.encode()).hexdigest())

    def test_padding_boundaries_and_long_messages(self):
        counts = [55, 56, 63, 64, 65, 119, 120, 128, 1_000_000, 5 * 1024 * 1024 + 3]
        args = []
        for n in counts:
            args += ["D", str(n)]
        r = run(args, timeout=120)
        self.assertRun(r, status=0, err="")
        self.assertEqual(r.out_lines,
                         ["64:" + hashlib.sha256(b"a" * n).hexdigest() for n in counts])
        self.assertIn("64:cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
                      r.out_lines)

    def test_not_allowed(self):
        r = run(["d", "abc"], allow="7,23,37,38,39")
        self.assertRun(r, status=120, out="", err_lines=[SIGILL])


if __name__ == "__main__":
    zevo.main()
