"""Start-up, configuration, result reporting and traps of the runtime, driven
through zevo-testapp on the architecture under test."""
import os
import resource
import signal
import subprocess
import termios
import time

import zevo
from zevo import ZevoTest, trap_line

APP = "zevo-testapp"


def run(*args, env=None, **kw):
    return zevo.run(APP, args, env=env, **kw)


class ResultReporting(ZevoTest):
    def test_exit_status_is_the_low_byte_of_the_result(self):
        for value, status in [("0", 0), ("2", 2), ("256", 0), ("300", 44), ("-1", 255),
                              ("-9223372036854775808", 0), ("9223372036854775807", 255)]:
            with self.subTest(value=value):
                self.assertRun(run("ret", value), status=status, out=b"", err=b"")

    def test_structured_report_prints_the_ok_line_and_exits_0(self):
        for value in ["2", "256", "-1", "-9223372036854775808"]:
            with self.subTest(value=value):
                r = run("ret", value, env={"ZEVO_STRUCTURED_REPORT": ""})
                self.assertEqual(r.status, 0, r)
                self.assertRegex(r.out.decode(), r"^\{:status :ok :result %s :fuel \{:initial "
                                 r"9007199254740991 :remaining \d+ :metered false\}\}\n$" % value)

    def test_metered_ok_line_and_fuel_accounting(self):
        # Each extra iteration of "calls" costs two metering points: the loop
        # back-edge and the called function's entry.
        def remaining(n):
            r = run("calls", str(n), env={"ZEVO_STRUCTURED_REPORT": "", "ZEVO_FUEL": "100000"})
            self.assertEqual(r.status, 0, r)
            line = r.out.decode()
            self.assertTrue(line.startswith("{:status :ok :result 0 :fuel {:initial 100000 :remaining "), r)
            self.assertTrue(line.endswith("}}\n"), r)
            return int(line.split(":remaining ")[1].split("}")[0])
        self.assertEqual(remaining(10) - remaining(20), 20)

    def test_usage_report_precedes_the_ok_line(self):
        r = zevo.run(APP, ["print", "x"], env={"ZEVO_ARENA_USE": "", "ZEVO_STRUCTURED_REPORT": ""})
        self.assertEqual(r.status, 0, r)
        self.assertEqual(len(r.err_lines), 1, r)
        self.assertTrue(r.err_lines[0].startswith("ZEVO_ARENA_USE {:pairs "), r)
        self.assertTrue(r.out.startswith(b"x{:status :ok :result 0"), r)
        no_flag = run("print", "x")
        self.assertEqual(no_flag.err, b"")


class Configuration(ZevoTest):
    def test_malformed_allow_exits_2_silently(self):
        for value in ["37,,46", "37,", "256", "3a", "", " 37", "-1"]:
            with self.subTest(value=value):
                self.assertRun(run("print", "x", env={"ZEVO_ALLOW": value}), status=2, out=b"", err=b"")

    def test_allow_set_gates_host_calls(self):
        self.assertRun(run("print", "x", env={"ZEVO_ALLOW": "37,38"}), status=0, out=b"x")
        # Nothing allowed: the first host call (argument access) is a plain trap.
        self.assertRun(run("print", "x", env={"ZEVO_ALLOW": "-"}), status=120,
                       err_lines=[trap_line("ILL")])
        # Arguments allowed, standard output not.
        self.assertRun(run("print", "x", env={"ZEVO_ALLOW": "38"}), status=120,
                       err_lines=[trap_line("ILL")])

    def test_fuel_messages(self):
        a = "zevo-loader: ZEVO_FUEL must be a positive decimal integer, or off\n"
        b = "zevo-loader: ZEVO_FUEL exceeds the maximum budget 9007199254740991 (2^53-1)\n"
        cases = [("0", a), ("-1", a), ("OFF", a), ("1.5", a), ("1234567890123456789012345", a),
                 ("18446744073709551616", a), ("9007199254740992", b),
                 ("18446744073709551615", b), ("0000000000000000001", b)]
        for value, msg in cases:
            with self.subTest(value=value):
                self.assertRun(run("ret", "0", env={"ZEVO_FUEL": value}), status=2, out=b"", err=msg)
        for value in ["9007199254740991", "off", ""]:
            with self.subTest(value=value):
                self.assertRun(run("ret", "7", env={"ZEVO_FUEL": value}), status=7, err=b"")

    def test_allow_is_examined_before_fuel(self):
        self.assertRun(run("ret", "0", env={"ZEVO_ALLOW": "x", "ZEVO_FUEL": "0"}),
                       status=2, err=b"")

    def test_first_entry_of_a_duplicated_variable_wins(self):
        r = zevo.run_raw(APP, [APP, "ret", "0"],
                         ["ZEVO_FUEL=5", "ZEVO_FUEL=off", "ZEVO_STRUCTURED_REPORT="])
        self.assertRun(r, status=120, err_lines=[trap_line("TRAP"),
                                                 "ZEVO_TRAP {:kind :budget :reason :budget/fuel}"])
        self.assertIn(b":fuel {:initial 5 :remaining 0}}", r.out)

    def test_present_flags_need_the_equals_sign(self):
        r = zevo.run_raw(APP, [APP, "ret", "0"], ["ZEVO_ARENA_USE", "ZEVO_STRUCTURED_REPORT"])
        self.assertRun(r, status=0, out=b"", err=b"")
        r = zevo.run_raw(APP, [APP, "ret", "0"], ["ZEVO_ARENA_USE="])
        self.assertEqual(r.status, 0)
        self.assertTrue(r.err.startswith(b"ZEVO_ARENA_USE {:pairs "), r)

    def test_empty_argument_vector(self):
        if zevo.EMULATED:
            self.skipTest("the emulator needs an argument vector of its own")
        # No arguments at all: the count is 0, and the environment still starts
        # right after the (empty) list, so the structured flag is seen.
        r = zevo.run_raw(APP, [], ["ZEVO_STRUCTURED_REPORT="])
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out.startswith(b"{:status :ok :result 2 "), r)  # unknown command


class Traps(ZevoTest):
    def test_trap_reports(self):
        fuel = "ZEVO_TRAP {:kind :budget :reason :budget/fuel}"
        cases = [
            # name, args, env, stderr lines
            ("plain", ["print-trap", "out"], {}, [trap_line("ILL")]),
            ("breakpoint", ["div0"], {}, [trap_line("TRAP")]),
            ("fuel", ["loop"], {"ZEVO_FUEL": "1000"}, [trap_line("TRAP"), fuel]),
            ("fuel-1", ["ret", "5"], {"ZEVO_FUEL": "1"}, [trap_line("TRAP"), fuel]),
            ("stack", ["recurse"], {}, [trap_line("SEGV")]),
        ]
        for name, args, env, lines in cases:
            with self.subTest(name=name):
                self.assertRun(run(*args, env=env), status=120, err_lines=lines)

    def test_structured_trap_status_line(self):
        r = run("ret", "5", env={"ZEVO_FUEL": "1", "ZEVO_STRUCTURED_REPORT": ""})
        self.assertRun(r, status=120, out=b"{:status :trap :exit 120 :fuel {:initial 1 :remaining 0}}\n")
        r = run("div0", env={"ZEVO_STRUCTURED_REPORT": ""})
        self.assertEqual(r.status, 120)
        self.assertTrue(r.out.startswith(b"{:status :trap :exit 120 :fuel {:initial 9007199254740991"), r)
        self.assertTrue(r.out.endswith(b" :metered false}}\n"), r)

    def test_usage_report_ends_the_trap_report(self):
        r = run("loop", env={"ZEVO_FUEL": "50", "ZEVO_ARENA_USE": ""})
        self.assertEqual(r.status, 120)
        self.assertEqual(r.err_lines[:2], [trap_line("TRAP"), "ZEVO_TRAP {:kind :budget :reason :budget/fuel}"])
        self.assertTrue(r.err_lines[2].startswith("ZEVO_ARENA_USE {:pairs "), r)

    def combined(self, *args, env=None):
        """Runs with standard error on the same pipe, to see the streams' order."""
        p = subprocess.run(zevo.command(APP, args), env=zevo.environment(env),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60)
        return p.returncode, p.stdout

    def test_standard_output_is_flushed_before_standard_error(self):
        status, out = self.combined("print-trap", "first")
        self.assertEqual((status, out), (120, b"first" + trap_line("ILL").encode() + b"\n"))
        status, out = self.combined("print-eprint", "one", "two")
        self.assertEqual((status, out), (0, b"onetwo"))

    def test_signals_from_outside(self):
        for sig, status, err in [(signal.SIGSEGV, 120, [trap_line("SEGV")]),
                                 (signal.SIGTERM, -signal.SIGTERM, [])]:
            with self.subTest(sig=sig):
                p = zevo.start(APP, ["loop"])
                time.sleep(0.5)
                p.send_signal(sig)
                out, errb = p.communicate(timeout=30)
                self.assertEqual(p.returncode, status, errb)
                self.assertEqual(errb.decode().splitlines(), err)

    def test_a_stop_signal_writes_out_what_was_printed(self):
        """SIGTERM or SIGINT ends the process by that signal, with no report, after
        writing what the program printed (still in the buffer: it never waits).
        A stop signal ignored at start stays ignored."""
        def ignore_sigint():
            signal.signal(signal.SIGINT, signal.SIG_IGN)
        cases = [("SIGTERM", [signal.SIGTERM], None, -signal.SIGTERM),
                 ("SIGINT", [signal.SIGINT], None, -signal.SIGINT),
                 ("SIGINT ignored, then SIGTERM", [signal.SIGINT, signal.SIGTERM], ignore_sigint,
                  -signal.SIGTERM)]
        for name, signals, preexec, status in cases:
            with self.subTest(case=name):
                p = zevo.start(APP, ["print-loop", "printed before the stop\n"],
                               preexec_fn=preexec)
                wait_looping(p.pid)
                for sig in signals:
                    p.send_signal(sig)
                    time.sleep(0.3)
                out, errb = p.communicate(timeout=30)
                self.assertEqual((p.returncode, out, errb),
                                 (status, b"printed before the stop\n", b""))


def wait_looping(pid, timeout=60):
    """Waits until the program has spent a third of a second of processor time: far
    beyond its start-up and its print, so it is in its loop."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        if int(fields[11]) + int(fields[12]) >= os.sysconf("SC_CLK_TCK") // 3:
            return
        time.sleep(0.01)
    raise AssertionError("the program did not get going")


class StalledOutput(ZevoTest):
    """Standard output a pipe whose reader has stalled (a paused pipeline, a hung
    journal): a stop, a reload and the wall-clock limit still end the run at once,
    with what the pipe could take written and nothing twice."""

    def stalled(self, args, env=None, preexec_fn=None):
        """Starts the program with standard output a 4 KiB pipe nobody reads; returns
        it once the pipe is full (the program is blocked writing) and the read end."""
        import fcntl
        r, w = os.pipe()
        fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ
        p = subprocess.Popen(zevo.command(APP, args), env=zevo.environment(env),
                             stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE,
                             preexec_fn=preexec_fn)
        os.close(w)
        self.addCleanup(os.close, r)
        deadline = time.monotonic() + 60
        while int.from_bytes(fcntl.ioctl(r, termios.FIONREAD, b"\0\0\0\0"), "little") < 4096:
            self.assertLess(time.monotonic(), deadline, "the pipe never filled")
            time.sleep(0.02)
        time.sleep(0.3)  # into the blocked write
        return p, r

    def ended(self, p, r, within=20):
        """Waits for the end (reading nothing meanwhile); returns status, standard
        output (then read whole) and the lines of standard error."""
        try:
            p.wait(timeout=within)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            self.fail("the run did not end while its standard output stalled")
        out = zevo.read_to_end(r)
        return p.returncode, out, p.stderr.read().decode().splitlines()

    def test_stop_signals_end_a_run_blocked_on_output(self):
        text = "".join("%07d\n" % i for i in range(15000))  # 120,000 bytes, each line unique
        for sig in (signal.SIGTERM, signal.SIGINT):
            for how, args in [("straight through", ["print", text]),
                              ("in the final flush", ["print", text[:16000]])]:
                with self.subTest(signal=sig.name, write=how):
                    p, r = self.stalled(args)
                    p.send_signal(sig)
                    status, out, err = self.ended(p, r)
                    self.assertEqual((status, err), (-sig, []))
                    # What went out is a prefix of what was printed: nothing twice.
                    self.assertTrue(text.encode().startswith(out) and len(out) >= 4096, len(out))

    def test_wall_clock_limit_ends_a_run_blocked_on_output(self):
        text = "w" * 100000
        p, r = self.stalled(["print", text], env={"ZEVO_WALL_SECONDS": "2"})
        status, out, err = self.ended(p, r)
        self.assertEqual((status, err), (120, [trap_line("ALRM")]))
        self.assertTrue(text.encode().startswith(out), len(out))

    def test_a_stop_blocked_by_the_parent_still_ends_the_run(self):
        p = zevo.start(APP, ["loop"],
                       preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM}))
        wait_looping(p.pid)
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=30)
        self.assertEqual((p.returncode, out, err), (-signal.SIGTERM, b"", b""))


class Reload(ZevoTest):
    """SIGHUP, the reload habit of operators, ends a run as a normal end with
    status 0: a service manager with Restart= starts it again."""

    def test_sighup_ends_the_run_with_status_0(self):
        cases = [({}, b"printed before the reload\n"),
                 ({"ZEVO_STRUCTURED_REPORT": ""}, None)]
        for env, want in cases:
            with self.subTest(env=env):
                p = zevo.start(APP, ["print-loop", "printed before the reload\n"], env=env)
                wait_looping(p.pid)
                p.send_signal(signal.SIGHUP)
                out, err = p.communicate(timeout=30)
                self.assertEqual((p.returncode, err), (0, b""))
                if want is not None:
                    self.assertEqual(out, want)
                else:
                    self.assertRegex(out.decode(), r"^printed before the reload\n\{:status :ok "
                                                   r":result 0 :fuel \{")

    def test_sighup_ignored_at_start_stays_ignored(self):
        p = zevo.start(APP, ["loop"], preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        wait_looping(p.pid)
        p.send_signal(signal.SIGHUP)
        time.sleep(0.5)
        self.assertIsNone(p.poll())
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=30)
        self.assertEqual(p.returncode, -signal.SIGTERM)


class InheritedSignalMask(ZevoTest):
    def test_blocked_trapping_signals_are_unblocked_at_start_up(self):
        # The blocked-signal mask survives exec: a parent that blocks a signal
        # the trap handler owns must not turn its trap into a silent death
        # (or, for SIGALRM, into a run that never ends).
        every = {signal.SIGILL, signal.SIGTRAP, signal.SIGBUS, signal.SIGFPE, signal.SIGSEGV,
                 signal.SIGALRM, signal.SIGXCPU, signal.SIGSYS}
        cases = [
            # blocked in the parent, args, env, stderr lines
            ({signal.SIGILL}, ["print-trap", "out"], {}, [trap_line("ILL")]),
            ({signal.SIGALRM}, ["loop"], {"ZEVO_WALL_SECONDS": "1"}, [trap_line("ALRM")]),
            (every, ["div0"], {}, [trap_line("TRAP")]),
            (every, ["recurse"], {}, [trap_line("SEGV")]),
            (every, ["loop"], {"ZEVO_CPU_SECONDS": "1"}, [trap_line("XCPU")]),
        ]
        for blocked, args, env, lines in cases:
            with self.subTest(blocked=sorted(blocked), args=args):
                r = run(*args, env=env, timeout=30,
                        preexec_fn=lambda b=blocked: signal.pthread_sigmask(signal.SIG_BLOCK, b))
                self.assertRun(r, status=120, err_lines=lines)


class SignalDuringReport(ZevoTest):
    def report_blocked(self, second_signal):
        """Traps with 10,000 bytes waiting for standard output, which is a
        4 KiB pipe nobody reads: the trap report blocks in its flush. Then a
        second signal arrives; returns the exit status and what was written.
        (The same signal sent from outside stays blocked while its handler
        runs, so only another trapping signal can show up here.)"""
        import fcntl
        import select
        r, w = os.pipe()
        fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ
        p = subprocess.Popen(zevo.command(APP, ["print-trap", "x" * 10000]),
                             env=zevo.environment(), stdin=subprocess.DEVNULL, stdout=w,
                             stderr=subprocess.PIPE)
        os.close(w)
        # The pipe fills up: the handler is now inside its flush.
        deadline = time.monotonic() + 30
        while True:
            self.assertLess(time.monotonic(), deadline)
            n = fcntl.ioctl(r, termios.FIONREAD, b"\0\0\0\0")
            if int.from_bytes(n, "little") >= 4096:
                break
            time.sleep(0.05)
        time.sleep(0.3)
        p.send_signal(second_signal)
        out = zevo.read_to_end(r)
        os.close(r)
        err = p.stderr.read()
        p.stderr.close()
        p.wait(timeout=30)
        return p.returncode, out, err.decode().splitlines()

    def test_another_trapping_signal_during_the_report_is_reported(self):
        status, out, err = self.report_blocked(signal.SIGSEGV)
        self.assertEqual(status, 120)
        self.assertEqual(err, [trap_line("SEGV")])


class LargeArguments(ZevoTest):
    def test_large_arguments_do_not_break_the_stack_set_up(self):
        # The stack limit counts the argument and environment strings too; a
        # limit below what they take must not break start-up.
        for size, stack in [(70000, None), (120000, None), (120000, "65536"), (100000, "262144")]:
            with self.subTest(size=size, stack=stack):
                env = {"ZEVO_STACK_BYTES": stack} if stack else {}
                env["PADDING"] = "p" * 60000
                self.assertRun(run("print", "a" * size, env=env), status=0, out=b"a" * size, err=b"")


class Memory(ZevoTest):
    def test_refused_reservation_exits_125_silently(self):
        if zevo.EMULATED:
            self.skipTest("the emulator reserves guest memory itself; the limit applies to it")
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        self.assertRun(run("ret", "0", preexec_fn=limit), status=125, out=b"", err=b"")


if __name__ == "__main__":
    zevo.main()
