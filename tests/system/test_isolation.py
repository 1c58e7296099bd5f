"""Isolation of the runtime process: the system-call filter, the Landlock
ruleset, the sandbox probe and the resource limits, on the architecture under
test.

Natively the filter and the Landlock ruleset are in force in every run (this
suite and all others). Under user-mode emulation there is no seccomp, the
emulator answers the Landlock calls itself as missing, and the address-space
and stack limits are not applied by the emulator; those cases are skipped or
take their fallback there and run against a real AArch64 kernel in the VM
suite (tests/vm/checks.sh)."""
import ctypes
import os
import re
import resource
import shutil
import socket
import tempfile
import time

import zevo
from zevo import ZevoTest, trap_line

APP = "zevo-testapp"
ISO = "zevo-isoapp"
SETUP_FAILED = b"zevo-runtime: resource limit setup failed\n"
NO_FILTER = "the emulator has no seccomp: no filter is ever in force there"


def live(args, env, ready):
    """Starts a looping program and waits until ready(status, limits) holds
    for the process that runs it (its /proc status and limits texts); stops
    it and returns the last texts read."""
    p = zevo.start(APP, args, env={"ZEVO_WALL_SECONDS": "30", **env})
    try:
        deadline = time.monotonic() + 10
        while True:
            with open(f"/proc/{p.pid}/status") as f:
                status = f.read()
            with open(f"/proc/{p.pid}/limits") as f:
                limits = f.read()
            if ready(status, limits) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
    finally:
        p.kill()
        p.communicate(timeout=30)
    return status, limits


def filtered(status, limits):
    return "\nSeccomp:\t2\n" in status


ADDR_NO_RANDOMIZE = 0x0040000
STACK_SIZES = [65536, 1 << 20, 128 << 20, 256 << 20]


def usual_parent(randomised=True):
    """Starts the program as a usual parent would: an 8 MiB stack limit, and
    with address-space randomisation off when not randomised (as setarch -R)."""
    def f():
        _, hard = resource.getrlimit(resource.RLIMIT_STACK)
        soft = 8 << 20 if hard == resource.RLIM_INFINITY else min(8 << 20, hard)
        resource.setrlimit(resource.RLIMIT_STACK, (soft, hard))
        if not randomised:
            libc = ctypes.CDLL(None)
            libc.personality(libc.personality(0xffffffff) | ADDR_NO_RANDOMIZE)
    return f


def limit_row(limits, name):
    for line in limits.splitlines():
        if line.startswith(name):
            return line[len(name):].split()[:2]
    raise AssertionError(f"no {name!r} in {limits}")


class Filter(ZevoTest):
    def test_filter_is_in_force_without_being_asked(self):
        if zevo.EMULATED:
            self.skipTest(NO_FILTER)
        status, _ = live(["loop"], {}, filtered)
        self.assertIn("\nSeccomp:\t2\n", status)
        self.assertIn("\nNoNewPrivs:\t1\n", status)

    def test_sandbox_probe(self):
        for allow in [None, "37,38,43"]:
            with self.subTest(allow=allow):
                r = zevo.run(APP, ["print", "reached"],
                             env={"ZEVO_SANDBOX_PROBE": "", "ZEVO_ALLOW": allow})
                if zevo.EMULATED:
                    # Without a filter the probe's socket call succeeds and
                    # start-up goes on.
                    self.assertRun(r, status=0, out="reached", err="")
                else:
                    self.assertRun(r, status=120, out="", err_lines=[trap_line("SYS")])

    def test_calls_admitted_by_the_grants(self):
        if zevo.EMULATED:
            self.skipTest(NO_FILTER)
        fs = {"ZEVO_ALLOW": "35,37,38", "ZEVO_CAP_RESOURCES_35": "/tmp"}
        net = {"ZEVO_ALLOW": "37,38,44"}
        cases = [
            # call, environment, admitted
            ("getppid", {}, False),
            ("getppid", {**fs, "ZEVO_ALLOW": "23,35,37,38,43,44,45,46,47"}, False),
            ("read-stdin", {}, False),  # default allow set, no root
            ("read-stdin", {"ZEVO_CAP_RESOURCES_35": "/tmp"}, True),
            ("read-stdin", {**fs, "ZEVO_ALLOW": "37,38"}, False),  # a root but not wire 35
            ("socket4", {}, False),
            ("socket4", net, True),
            ("socket-plain", net, False),
            ("socket6", net, False),
            ("getrandom", {}, False),
            ("getrandom", {"ZEVO_ALLOW": "23,37,38"}, True),
            ("getrandom", fs, True),
        ]
        for call, env, admitted in cases:
            with self.subTest(call=call, env=env):
                r = zevo.run(ISO, [call], env=env, stdin=b"x")
                if admitted:
                    self.assertRun(r, status=0, out="ok\n", err="")
                else:
                    self.assertRun(r, status=120, out="", err_lines=[trap_line("SYS")])

    def test_another_architecture_is_killed(self):
        if zevo.EMULATED or zevo.ARCH != "x86_64":
            self.skipTest("only x86-64 has a second calling convention to try")
        r = zevo.run(ISO, ["i386"])
        if r.err_lines == [trap_line("SEGV")]:
            self.skipTest("this kernel runs no 32-bit calls at all")
        # Killed by the kernel: no report.
        self.assertRun(r, status=-31, out="", err="")

    def test_seccomp_setting_is_only_an_escape_for_a_missing_facility(self):
        if zevo.EMULATED:
            for value in [None, "", "yes", "if-available ", "IF-AVAILABLE"]:
                with self.subTest(value=value):
                    r = zevo.run(APP, ["print", "x"], env={"ZEVO_SECCOMP": value})
                    self.assertRun(r, status=1, out="", err=SETUP_FAILED)
            self.assertRun(zevo.run(APP, ["print", "x"], env={"ZEVO_SECCOMP": "if-available"}),
                           status=0, out="x")
        else:
            # Where the kernel has seccomp the filter is installed regardless.
            r = zevo.run(ISO, ["getppid"], env={"ZEVO_SECCOMP": "if-available"})
            self.assertRun(r, status=120, err_lines=[trap_line("SYS")])


class Landlock(ZevoTest):
    """Raw system calls that the filter admits once a root or the network is
    granted: where the kernel has Landlock (ports: ABI 4 and later) it refuses
    them outside the grants; elsewhere only the runtime's own operations are
    confined, and the calls go through."""

    def setUp(self):
        self.abi = zevo.landlock_abi()
        self.tmp = os.path.realpath(tempfile.mkdtemp(prefix="zevo-landlock-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def fresh(self):
        """A granted root and a directory beside it, each with a file."""
        base = tempfile.mkdtemp(dir=self.tmp)
        root, out = os.path.join(base, "root"), os.path.join(base, "outside")
        for d in (root, out):
            os.mkdir(d)
            with open(os.path.join(d, "file"), "w") as f:
                f.write("x")
        return root, out

    def test_files_outside_the_roots(self):
        refused = "error 13\n" if self.abi >= 1 else "ok\n"
        cases = [
            # call and paths (relative to the root / the other directory), expected output,
            # files that must (+) or must not (-) exist afterwards
            (["open", "R/file"], "ok\n", []),
            (["create", "R/new"], "ok\n", ["+R/new"]),
            (["remove", "R/file"], "ok\n", ["-R/file"]),
            (["rename", "R/file", "R/renamed"], "ok\n", ["+R/renamed", "-R/file"]),
            (["open", "O/file"], refused, []),
            (["open", "/etc/passwd"], refused, []),
            (["create", "O/new"], refused, ["-O/new"] if self.abi else []),
            (["remove", "O/file"], refused, ["+O/file"] if self.abi else []),
            (["rename", "O/file", "O/renamed"], refused, ["+O/file"] if self.abi else []),
            (["rename", "R/file", "O/moved"], None, ["+R/file", "-O/moved"] if self.abi else []),
            (["rename", "O/file", "R/moved"], None, ["+O/file", "-R/moved"] if self.abi else []),
        ]
        for args, out, after in cases:
            with self.subTest(args=args):
                root, other = self.fresh()
                fill = lambda p: p.replace("R/", root + "/").replace("O/", other + "/")
                r = zevo.run(ISO, [fill(a) for a in args],
                             env={"ZEVO_CAP_RESOURCES_35": root})
                self.assertRun(r, status=0, err="")
                if out is not None:
                    self.assertEqual(r.out.decode(), out, r)
                elif self.abi:
                    # A move between directories: refused for want of rights
                    # (EACCES) or as a change of directory (EXDEV).
                    self.assertRegex(r.out.decode(), r"^error (13|18)\n$")
                for item in after:
                    self.assertEqual(os.path.exists(fill(item[1:])), item[0] == "+", item)

    def test_ports_outside_the_grants(self):
        def listener():
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.listen(4)
            s.setblocking(False)
            self.addCleanup(s.close)
            return s, s.getsockname()[1]

        def free_port():
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                return s.getsockname()[1]

        granted, granted_port = listener()
        other, other_port = listener()
        listen_port = free_port()
        env = {"ZEVO_ALLOW": "37,38,43,45", "ZEVO_CAP_RESOURCES_45": f"127.0.0.1:{granted_port}",
               "ZEVO_CAP_RESOURCES_43": f"127.0.0.1:{listen_port}"}
        ports = self.abi >= 4
        refused = "error 13\n" if ports else "ok\n"
        cases = [
            (["connect", str(granted_port)], env, "ok\n", granted),
            (["connect", str(other_port)], env, refused, other),
            # Dial grants count only while wire 45 is allowed.
            (["connect", str(granted_port)], {**env, "ZEVO_ALLOW": "37,38,43"}, refused, granted),
            (["bind", str(listen_port)], env, "ok\n", None),
            (["bind", str(free_port())], env, refused, None),
            (["bind", str(listen_port)], {**env, "ZEVO_ALLOW": "37,38,45"}, refused, None),
        ]
        for args, e, out, peer in cases:
            with self.subTest(args=args, allow=e["ZEVO_ALLOW"]):
                self.assertRun(zevo.run(ISO, args, env=e), status=0, out=out, err="")
                if peer is None:
                    continue
                # A connection the kernel let through waits in the backlog.
                try:
                    peer.accept()[0].close()
                    reached = True
                except BlockingIOError:
                    reached = False
                self.assertEqual(reached, out == "ok\n")

    def test_setting(self):
        runs = zevo.run(APP, ["print", "x"], env={"ZEVO_LANDLOCK": "required"})
        if self.abi >= 1:
            self.assertRun(runs, status=0, out="x", err="")
        else:
            self.assertRun(runs, status=1, out="", err=SETUP_FAILED)
        self.assertRun(zevo.run(APP, ["print", "x"], env={"ZEVO_LANDLOCK": "if-available"}),
                       status=0, out="x", err="")
        for value in ["", "yes", "Required", "required ", "if_available", "off"]:
            with self.subTest(value=value):
                r = zevo.run(APP, ["print", "x"], env={"ZEVO_LANDLOCK": value})
                self.assertRun(r, status=2, out="", err="")


    def test_landlock_refused_by_a_policy(self):
        """A seccomp profile around the process (service managers, container runtimes)
        answers the version query: the default mode runs without Landlock whatever the
        error; required refuses to start, naming the setting as given."""
        for err, cause in [(zevo.EPERM, "a policy around the process refuses Landlock (a "
                                        "service manager's or container runtime's seccomp "
                                        "profile): EPERM (operation not permitted)"),
                           (zevo.ENOSYS, "this kernel has no Landlock: ENOSYS (the kernel does "
                                         "not have the call, or a system-call policy refused it)")]:
            if zevo.EMULATED and err == zevo.EPERM:
                continue  # the emulator answers the Landlock calls itself (ENOSYS)
            policy = zevo.with_policy({zevo.LANDLOCK_VERSION: err})
            with self.subTest(err=err):
                for mode in [None, "if-available"]:
                    r = zevo.run(APP, ["print", "x"], preexec_fn=policy,
                                 env={"ZEVO_LANDLOCK": mode, "ZEVO_EXPLAIN": "1"})
                    self.assertRun(r, status=0, out="x", err="")
                r = zevo.run(APP, ["print", "x"], preexec_fn=policy,
                             env={"ZEVO_LANDLOCK": "required", "ZEVO_EXPLAIN": "1"})
                self.assertEqual(r.status, 1, r)
                self.assertEqual(r.err_lines[0].split(" (zevo ")[0],
                                 "zevo: ZEVO_LANDLOCK=required, but " + cause, r)


class Limits(ZevoTest):
    def test_malformed_settings_exit_2_silently(self):
        bad = {
            "ZEVO_STACK_BYTES": ["", "abc", "65535", "268435457", "-1", "+65536", " 65536",
                                 "1048576 ", "9999999999999999999", "00000000000000000001"],
            "ZEVO_CPU_SECONDS": ["", "0", "86401", "1.5", "1s"],
            "ZEVO_WALL_SECONDS": ["", "0", "86401", "-5", "x"],
        }
        for name, values in bad.items():
            for value in values:
                with self.subTest(name=name, value=value):
                    r = zevo.run(APP, ["print", "x"], env={name: value})
                    self.assertRun(r, status=2, out="", err="")

    def test_bounds_are_accepted(self):
        for env in [{"ZEVO_STACK_BYTES": "65536"}, {"ZEVO_STACK_BYTES": "268435456"},
                    {"ZEVO_STACK_BYTES": "0000065536"}, {"ZEVO_STACK_BYTES": "65537"},
                    {"ZEVO_CPU_SECONDS": "86400", "ZEVO_WALL_SECONDS": "86400"},
                    {"ZEVO_CPU_SECONDS": "1", "ZEVO_WALL_SECONDS": "1"}]:
            with self.subTest(env=env):
                r = zevo.run(APP, ["ret", "7"], env=env)
                self.assertRun(r, status=7, out="", err="")

    def test_limits_in_force(self):
        # Natively the filter comes last; under emulation the CPU limit does.
        ready = (lambda s, l: "50" in limit_row(l, "Max cpu time")) if zevo.EMULATED else filtered
        _, limits = live(["loop"], {"ZEVO_CPU_SECONDS": "50", "ZEVO_STACK_BYTES": "2097152"}, ready)
        self.assertEqual(limit_row(limits, "Max cpu time"), ["50", "51"])
        self.assertEqual(limit_row(limits, "Max core file size"), ["0", "0"])
        if zevo.EMULATED:
            return  # the emulator keeps the stack and address-space limits to itself
        self.assertEqual(limit_row(limits, "Max stack size"), ["2097152", "2097152"])
        self.assertEqual(limit_row(limits, "Max address space"), ["67108864", "67108864"])

    def test_no_mapping_after_the_limits(self):
        if zevo.EMULATED:
            self.skipTest("the emulator does not enforce the address-space limit")
        # Growing the program break is the one way to new memory the filter
        # leaves open; the address-space limit refuses it.
        self.assertRun(zevo.run(ISO, ["brk"]), status=0, out="refused\n", err="")

    def test_time_limits(self):
        cases = [
            ({"ZEVO_WALL_SECONDS": "1"}, "ALRM", 0.9),
            ({"ZEVO_WALL_SECONDS": "2"}, "ALRM", 0.9),
            ({"ZEVO_WALL_SECONDS": "3"}, "ALRM", 1.9),
            ({"ZEVO_CPU_SECONDS": "1"}, "XCPU", 0.9),
        ]
        for env, sig, at_least in cases:
            with self.subTest(env=env):
                t0 = time.monotonic()
                r = zevo.run(APP, ["loop"], env=env, timeout=60)
                elapsed = time.monotonic() - t0
                self.assertRun(r, status=120, out="", err_lines=[trap_line(sig)])
                self.assertGreaterEqual(elapsed, at_least)

    def test_every_stack_size_starts_and_gives_its_depth(self):
        # With randomisation off the kernel puts the reservations close below
        # its own stack; the run's stack is an area of its own, so every size
        # starts, gives its depth (all but 64 KiB of it for the application)
        # and ends in the overflow report one step past it, as unbounded
        # recursion does.
        for size in STACK_SIZES:
            cases = [
                (["ret", "7"], 7, []),
                (["depth", str(size - 65536)], 0, []),
                (["depth", str(size + 4096)], 120, [trap_line("SEGV")]),
                (["recurse"], 120, [trap_line("SEGV")]),
            ]
            for args, status, err in cases:
                with self.subTest(size=size, args=args):
                    r = zevo.run(APP, args, env={"ZEVO_STACK_BYTES": str(size)},
                                 preexec_fn=usual_parent(randomised=False))
                    self.assertRun(r, status=status, out="", err_lines=err)

    def test_largest_stack_starts_every_time(self):
        for i in range(30):
            r = zevo.run(APP, ["ret", "7"], env={"ZEVO_STACK_BYTES": str(256 << 20)},
                         preexec_fn=usual_parent())
            self.assertRun(r, status=7, out="", err="")

    def test_a_limit_that_cannot_be_set_is_a_setup_failure(self):
        def lower(res, hard):
            def f():
                resource.setrlimit(res, (hard, hard))
                if os.geteuid() == 0:  # root could raise the hard limit again
                    os.setgid(65534)
                    os.setuid(65534)
            return f
        cases = [
            (resource.RLIMIT_CPU, 5, {"ZEVO_CPU_SECONDS": "10"}, False),
            (resource.RLIMIT_CPU, 5, {"ZEVO_CPU_SECONDS": "4"}, True),
            (resource.RLIMIT_STACK, 512 << 10, {}, False),
            (resource.RLIMIT_STACK, 512 << 10, {"ZEVO_STACK_BYTES": "524288"}, True),
        ]
        for res, hard, env, ok in cases:
            if zevo.EMULATED and res == resource.RLIMIT_STACK:
                continue  # the emulator ignores the stack limit
            with self.subTest(res=res, env=env):
                r = zevo.run(APP, ["print", "x"], env=env, preexec_fn=lower(res, hard))
                if ok:
                    self.assertRun(r, status=0, out="x", err="")
                else:
                    self.assertRun(r, status=1, out="", err=SETUP_FAILED)


if __name__ == "__main__":
    zevo.main()
