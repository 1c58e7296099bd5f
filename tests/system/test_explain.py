"""Explanations (ZEVO_EXPLAIN=1): the misconfigurations and failures an operator
meets, each run twice. With the variable the run prints exactly one line
starting "zevo: " that names the cause, right before the trap report or the
exit's message; without it the run is byte for byte the same minus that line,
with the same status.
"""
import os
import socket
import tempfile
import unittest

import zevo
from zevo import ZevoTest

import sys
sys.path.insert(0, os.path.join(zevo.SOURCE, "scripts"))
import unitenv  # noqa: E402

with open(os.path.join(zevo.SOURCE, "VERSION")) as f:
    VERSION = f.read().strip()

CONSOLE_UNIT = os.path.join(zevo.SOURCE, "deploy", "node-console.service")
HOSTWATCH_UNIT = os.path.join(zevo.SOURCE, "deploy", "hostwatch.service")
ILL = zevo.trap_line("ILL")
DEFAULT_SET = ", which is not set (the default allows 35, 37, 38, 39)"


def line(text):
    return "zevo: %s (zevo %s)" % (text, VERSION)


def console(assets, **changes):
    """node-console's unit settings, serving `assets`; changes set or remove settings."""
    env = zevo.deployed(unitenv.settings(CONSOLE_UNIT, paths={
        "/usr/local/share/oruvane/console": assets, "/runtime/src": assets}))
    env.update(changes)
    return env


class Explain(ZevoTest):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.assets = self.dir.name
        with open(os.path.join(self.assets, "index.html"), "w") as f:
            f.write("<p>hi</p>\n")

    def tearDown(self):
        self.dir.cleanup()

    def twice(self, name, args, env, status, explanation, **kw):
        """Runs with and without ZEVO_EXPLAIN; returns the explained run."""
        plain = zevo.run(name, args, env={**env, "ZEVO_EXPLAIN": None}, **kw)
        told = zevo.run(name, args, env={**env, "ZEVO_EXPLAIN": "1"}, **kw)
        self.assertEqual(told.status, status, told)
        said = [l for l in told.err_lines if l.startswith("zevo: ")]
        if hasattr(explanation, "match"):
            self.assertEqual(len(said), 1, told)
            self.assertRegex(said[0], explanation)
        elif isinstance(explanation, list):
            self.assertEqual(said, [line(e) for e in explanation], told)
        else:
            self.assertEqual(said, [line(explanation)], told)
        # Without the variable: the same run minus the explanation line.
        self.assertEqual(plain.status, told.status, plain)
        self.assertEqual(plain.out, told.out)
        self.assertEqual(plain.err_lines, [l for l in told.err_lines if not l.startswith("zevo: ")])
        # The explanation comes first, before the report or the message.
        self.assertTrue(told.err_lines[0].startswith("zevo: "), told)
        return told

    def test_misconfigured_console(self):
        unit_allow = console(self.assets)["ZEVO_ALLOW"]
        cases = [
            ("no environment", [], {}, 120,
             "wire 43 (net/listen) is not in ZEVO_ALLOW" + DEFAULT_SET),
            ("--help", ["--help"], {}, 120,
             "wire 43 (net/listen) is not in ZEVO_ALLOW" + DEFAULT_SET),
            ("misspelt grant", [self.assets], {"ZEVO_ALOW": unit_allow}, 120,
             ["ZEVO_ALOW is not a zevo setting; did you mean ZEVO_ALLOW?",
              "wire 43 (net/listen) is not in ZEVO_ALLOW" + DEFAULT_SET +
              "; ZEVO_ALOW is not a zevo setting"]),
            ("wire left out", [self.assets],
             console(self.assets, ZEVO_ALLOW=unit_allow.replace("43,", "")), 120,
             "wire 43 (net/listen) is not in ZEVO_ALLOW"),
            ("allow list", [self.assets], console(self.assets, ZEVO_ALLOW="35;37"), 2,
             'ZEVO_ALLOW "35;37" is not "-" or a list of wire numbers 0 to 255 separated by ","'),
            ("cpu seconds", [self.assets], console(self.assets, ZEVO_CPU_SECONDS="0"), 2,
             'ZEVO_CPU_SECONDS "0" is not a decimal number from 1 to 86400'),
            ("endpoint", [self.assets],
             console(self.assets, ZEVO_CAP_RESOURCES_43="0.0.0.0:99999"), 2,
             'ZEVO_CAP_RESOURCES_43 "0.0.0.0:99999" is not a list of at most 16 endpoints '
             'a.b.c.d:port (ports 1 to 65535) separated by ","'),
            ("handles", [self.assets], console(self.assets, ZEVO_NET_HANDLES="0"), 2,
             'ZEVO_NET_HANDLES "0" is not a decimal number from 1 to 65536'),
            ("landlock", [self.assets], console(self.assets, ZEVO_LANDLOCK="maybe"), 2,
             'ZEVO_LANDLOCK "maybe" is not "if-available" or "required"'),
        ]
        for name, args, env, status, text in cases:
            with self.subTest(name):
                self.twice("node-console", args, env, status, text)

    def test_port_in_use(self):
        env = console(self.assets)
        endpoint = env["ZEVO_CAP_RESOURCES_43"]
        host, port = endpoint.split(":")
        taken = socket.socket()
        taken.bind((host, int(port)))
        taken.listen()
        try:
            r = self.twice("node-console", [self.assets], env, 126,
                           'cannot listen on "%s": EADDRINUSE (address already in use)' % endpoint)
            self.assertEqual(r.err_lines[-1], "ZEVO_TRAP {:kind :capability :capability "
                                              ":net/listen :reason :net/listen-failed}")
        finally:
            taken.close()

    def test_unwritable_output_directory(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the program as another user")
        os.chmod(self.assets, 0o755)
        out = os.path.join(self.assets, "out")
        os.mkdir(out, 0o555)
        env = zevo.deployed(unitenv.settings(HOSTWATCH_UNIT, paths={"/var/lib/hostwatch": out}))

        def nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)

        self.twice("hostwatch", ["node", "run-1", out], env, 120,
                   'cannot replace "%s/observation.json": EACCES (permission denied)' % out,
                   preexec_fn=nobody)

    def test_failures_while_running(self):
        full = open("/dev/full", "wb")
        self.addCleanup(full.close)
        cases = [
            ("fuel", ["loop"], {"ZEVO_FUEL": "1000"}, 'the fuel budget ZEVO_FUEL "1000" is spent'),
            ("wall clock", ["loop"], {"ZEVO_WALL_SECONDS": "1"},
             'the wall-clock limit ZEVO_WALL_SECONDS "1" was reached'),
            ("stack", ["recurse"], {},
             "the run's stack is used up: 1048576 bytes, the size when ZEVO_STACK_BYTES is unset"),
            ("stack set", ["recurse"], {"ZEVO_STACK_BYTES": "65536"},
             'the run\'s stack is used up: ZEVO_STACK_BYTES "65536" bytes'),
            ("division", ["div0"], {},
             "the application stopped at a breakpoint (a division or remainder by zero, or of "
             "the smallest word by -1)"),
            ("bad handle", ["print-trap", "out"], {},
             "string handle 0 names no string (handles run from 1 to the pair count)"),
        ]
        for name, args, env, text in cases:
            with self.subTest(name):
                self.twice("zevo-testapp", args, env, 120, text)
        with self.subTest("standard output full"):
            told = zevo.run("zevo-testapp", ["print", "hi"], env={"ZEVO_EXPLAIN": "1"})
            self.assertEqual(told.status, 0)
            r = zevo.subprocess.run(zevo.command("zevo-testapp", ["print", "hi"]),
                                    env=zevo.environment({"ZEVO_EXPLAIN": "1"}), stdout=full,
                                    stderr=zevo.subprocess.PIPE, timeout=60)
            self.assertEqual(r.returncode, 120)
            self.assertEqual(r.stderr.decode().splitlines(),
                             [line("cannot write standard output: ENOSPC (no space left on device)"),
                              ILL])

    def test_requests_of_the_wrong_form_are_given_the_form(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            listen = "127.0.0.1:%d" % s.getsockname()[1]
        net = {"ZEVO_ALLOW": "37,38,39,43,44,45,46,47,48", "ZEVO_CAP_RESOURCES_43": listen,
               "ZEVO_CAP_RESOURCES_45": listen}
        read = "net/read takes HANDLE MAX-BYTES TIMEOUT-MS"
        cases = [
            ("zevo-netapp", ["43", "1.2.3.4"], net, 126,
             'net/listen takes a.b.c.d:PORT, not "1.2.3.4"'),
            ("zevo-netapp", ["46", "x"], net, 126, read + ', not "x"'),
            ("zevo-netapp", ["46", "17 10 10"], net, 126,
             read + ' (HANDLE from 1 to 16), not "17 10 10"'),
            ("zevo-netapp", ["46", "1 10 10"], net, 126,
             read + ' (HANDLE an open connection), not "1 10 10"'),
            ("zevo-netapp", ["43", listen, "45", listen + " 1000", "46", "2 0 10"], net, 126,
             read + ' (MAX-BYTES from 1 to 16384), not "2 0 10"'),
            ("zevo-netapp", ["44", "1 10"], net, 126,
             'net/accept takes HANDLE TIMEOUT-MS (HANDLE an open listener), not "1 10"'),
            ("zevo-netapp", ["45", listen + " 30001"], net, 126,
             "net/dial takes a.b.c.d:PORT TIMEOUT-MS (TIMEOUT-MS from 0 to 30000), not "
             '"%s 30001"' % listen),
            ("zevo-netapp", ["43", listen, "48", "1r 1r 0"], net, 126,
             "net/wait takes HANDLEr or HANDLEw entries (each handle once), then TIMEOUT-MS; "
             'or handles, not "1r 1r 0"'),
            ("zevo-miscapp", ["c", "noon"], {"ZEVO_ALLOW": "7,37,38,39"}, 120,
             'clock takes wall or monotonic, not "noon"'),
            ("zevo-miscapp", ["r", "257"], {"ZEVO_ALLOW": "23,37,38,39"}, 120,
             'entropy takes COUNT, a decimal from 1 to 256, not "257"'),
            ("zevo-spawnapp", [""], {"ZEVO_ALLOW": "20,37,38,39",
                                     "ZEVO_CAP_RESOURCES_20": "/bin/true"}, 120,
             'spawn takes PROGRAM, then ARG_SEP before each argument, not ""'),
        ]
        for name, args, env, status, text in cases:
            with self.subTest(args=args):
                self.twice(name, args, env, status, text)

    def test_refused_system_call_is_named(self):
        if zevo.EMULATED:
            self.skipTest("the emulator applies no system-call filter")
        self.twice("zevo-isoapp", ["getppid"], {}, 120,
                   'the system-call filter refused "getppid" (the grants do not need it: native '
                   "code made the call, or a grant is missing)")

    def test_runner_names_its_isa_word(self):
        other = "x86_64" if zevo.ARCH == "aarch64" else "aarch64"
        r = self.twice("zevo-runner", ["/dev/null", "0", "0", other, "-"], {}, 2,
                       'wrong ISA word "%s" (this runner\'s ISA word is "%s")' % (other, zevo.ARCH))
        self.assertTrue(r.err_lines[1].startswith("zevo-runner: usage: "), r)

    def test_flag_grammar(self):
        """ZEVO_EXPLAIN reads as every flag does: 1, true, yes, on or empty turn it on;
        0, false, no, off leave it off; anything else is a malformed setting, named."""
        wire = line("wire 43 (net/listen) is not in ZEVO_ALLOW" + DEFAULT_SET)
        for value in ["0", "false", "No", "OFF"]:
            with self.subTest(value=value):
                r = zevo.run("node-console", [], env={"ZEVO_EXPLAIN": value})
                self.assertRun(r, status=120, out="", err_lines=[ILL])
        for value in ["1", "", "yes", "True", "on"]:
            with self.subTest(value=value):
                r = zevo.run("node-console", [], env={"ZEVO_EXPLAIN": value})
                self.assertRun(r, status=120, out="", err_lines=[wire, ILL])
        for value in ["1 ", "maybe"]:
            with self.subTest(value=value):
                r = zevo.run("node-console", [], env={"ZEVO_EXPLAIN": value})
                self.assertRun(r, status=2, out="", err_lines=[line(
                    "ZEVO_EXPLAIN %r is not a flag value: 1, true, yes, on or empty for on; 0, "
                    "false, no, off for off" % value).replace("'", '"')])
        # The report flags read the same way: 0 leaves the status line out.
        for value, lines in [("0", 0), ("off", 0), ("", 1), ("yes", 1)]:
            with self.subTest(flag="ZEVO_STRUCTURED_REPORT", value=value):
                r = zevo.run("zevo-testapp", ["ret", "3"], env={"ZEVO_STRUCTURED_REPORT": value})
                self.assertEqual(len(r.out_lines), lines, r)
        r = zevo.run("zevo-testapp", ["ret", "3"], env={"ZEVO_STRUCTURED_REPORT": "sure"})
        self.assertRun(r, status=2, out="", err="")


if __name__ == "__main__":
    zevo.main()
