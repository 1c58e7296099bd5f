"""The mistakes operators make with the deployed settings (ZEVO_EXPLAIN=1, as the
units run): each is named at start, before any client, in a `zevo:` line; and the
tools they reach for: --version, --check, the reload.
"""
import os
import shutil
import socket
import subprocess
import tempfile

import zevo
from zevo import ZevoTest

import unitenv  # noqa: E402  (from scripts/, on the path through zevo)

with open(os.path.join(zevo.SOURCE, "VERSION")) as f:
    VERSION = f.read().strip()

CONSOLE_UNIT = os.path.join(zevo.SOURCE, "deploy", "node-console.service")
HOSTWATCH_UNIT = os.path.join(zevo.SOURCE, "deploy", "hostwatch.service")
ASSETS = os.path.join(zevo.SOURCE, "assets")
ILL = zevo.trap_line("ILL")


def said(r):
    """The explanation lines of a run, without the version."""
    return [l.split(" (zevo ")[0][len("zevo: "):] for l in r.err_lines if l.startswith("zevo: ")]


class Operator(ZevoTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="zevo-operator-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.assets = os.path.join(self.dir, "console")
        shutil.copytree(ASSETS, self.assets)
        self.client = os.path.join(self.assets, "runtime", "src")
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.out)

    def console_env(self, **changes):
        """The console unit's settings (explanations on, as deployed) serving this copy."""
        env = unitenv.settings(CONSOLE_UNIT, paths={
            "/usr/local/share/oruvane/console": self.assets, "/runtime/src": self.client})
        if zevo.EMULATED:
            env["ZEVO_LANDLOCK"] = "if-available"
        env.update(changes)
        return env

    def hostwatch_env(self, **changes):
        env = unitenv.settings(HOSTWATCH_UNIT, paths={"/var/lib/hostwatch": self.out})
        if zevo.EMULATED:
            env["ZEVO_LANDLOCK"] = "if-available"
        env.update(changes)
        return env

    # ---- at start ------------------------------------------------------------------------

    def test_console_mistakes_end_it_at_start_named(self):
        allow = self.console_env()["ZEVO_ALLOW"]
        roots = self.console_env()["ZEVO_CAP_RESOURCES_35"]
        cases = [
            ("no send-file", {"ZEVO_ALLOW": allow.replace(",49", "")}, 120,
             ["wire 49 (net/send-file) is not in ZEVO_ALLOW"]),
            ("no read", {"ZEVO_ALLOW": allow.replace(",46", "")}, 120,
             ["wire 46 (net/read) is not in ZEVO_ALLOW"]),
            ("no files", {"ZEVO_ALLOW": allow.replace("35,", "")}, 120,
             ["wire 35 (files) is not in ZEVO_ALLOW"]),
            ("one handle", {"ZEVO_NET_HANDLES": "1"}, 2,
             ["ZEVO_NET_HANDLES allows 1 network handle(s): the console needs one for its "
              "listener and one for each client, at least 2"]),
            ("misspelt root", {"ZEVO_CAP_RESOURCES_35": roots.replace("console", "consle", 1)},
             120,
             ['the root "%s" in ZEVO_CAP_RESOURCES_35 is skipped: ENOENT (no such file or '
              "directory)" % self.assets.replace("console", "consle"),
              'cannot read "%s": it is under no root granted in ZEVO_CAP_RESOURCES_35 (an item '
              "there was skipped at start)" % self.assets]),
            ("missing root", {"ZEVO_CAP_RESOURCES_35": self.dir + "/srv:" + self.client},
             120,
             ['the root "%s/srv" in ZEVO_CAP_RESOURCES_35 is skipped: ENOENT (no such file or '
              "directory)" % self.dir,
              'cannot read "%s/srv/console": its root "%s/srv" in ZEVO_CAP_RESOURCES_35 was '
              "skipped at start: ENOENT (no such file or directory)" % (self.dir, self.dir)],
             [self.dir + "/srv/console"]),
            ("misspelt setting name", {"ZEVO_CAP_RESOURCE_43": "0.0.0.0:18714",
                                       "ZEVO_CAP_RESOURCES_43": None}, 126,
             ["ZEVO_CAP_RESOURCE_43 is not a zevo setting; did you mean ZEVO_CAP_RESOURCES_43?",
              'the endpoint "0.0.0.0:18714" is not granted in ZEVO_CAP_RESOURCES_43']),
        ]
        for name, changes, status, lines, *args in cases:
            with self.subTest(name):
                r = zevo.run("node-console", args[0] if args else [self.assets],
                             env=self.console_env(**changes), timeout=60)
                self.assertEqual(r.status, status, r)
                self.assertEqual(said(r), lines, r)
                self.assertEqual(r.out, b"", r)  # ended before its banner: before any client

    def test_hostwatch_mistakes_are_named(self):
        cases = [
            ("bad label", ["Node_1", "run-1", self.out], {}, 2,
             ['the host label "Node_1" is not a token: 1 to 64 bytes, each a-z, 0-9 or "-"']),
            ("bad run id and output", ["node-1", "", self.out + "WRITE_SEP"], {}, 2,
             ['the run id "" is not a token: 1 to 64 bytes, each a-z, 0-9 or "-"',
              'the output directory "%sWRITE_SEP" holds a filesystem request word such as '
              "WRITE_SEP" % self.out]),
            ("output outside its root", ["node-1", "run-1", self.dir], {}, 120,
             ['cannot read "%s": it is under no root granted in ZEVO_CAP_RESOURCES_35'
              % self.dir]),
            ("no trigger port", ["node-1", "run-1", self.out], {"ZEVO_ALLOW": "35,37,38"}, 120,
             ["wire 43 (net/listen) is not in ZEVO_ALLOW"]),
        ]
        for name, args, changes, status, lines in cases:
            with self.subTest(name):
                r = zevo.run("hostwatch", args, env=self.hostwatch_env(**changes), timeout=60)
                self.assertEqual(r.status, status, r)
                self.assertEqual(said(r), lines, r)
                if status == 2:  # the specified refusal line stays on standard output
                    self.assertEqual(r.out, b"hostwatch: invalid local label/run/output; "
                                            b"not started\n")
                self.assertEqual(os.listdir(self.out), [])

    def test_closed_and_full_standard_output_are_named(self):
        for target, err in [("closed", "EBADF (bad descriptor)"),
                            ("/dev/full", "ENOSPC (no space left on device)")]:
            with self.subTest(target):
                out = subprocess.DEVNULL if target == "closed" else open(target, "wb")

                def close_stdout():
                    if target == "closed":
                        os.close(1)
                p = subprocess.run(zevo.command("zevo-testapp", ["print", "hi"]),
                                   env=zevo.environment({"ZEVO_EXPLAIN": "1"}), stdout=out,
                                   stderr=subprocess.PIPE, timeout=60, preexec_fn=close_stdout)
                if target != "closed":
                    out.close()
                self.assertEqual(p.returncode, 120)
                self.assertEqual(p.stderr.decode().splitlines()[0].split(" (zevo ")[0],
                                 "zevo: cannot write standard output: " + err)

    def test_passed_descriptors_are_named(self):
        """LISTEN_FDS problems name the descriptor and what it is."""
        regular = open(os.path.join(self.dir, "file"), "wb")
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        self.addCleanup(regular.close)
        self.addCleanup(udp.close)
        cmd = zevo.command("node-console", [self.assets])
        env = zevo.environment(dict(self.console_env(), LISTEN_FDS="1"))
        cases = [("a regular file", regular.fileno(),
                  "is a regular file, not a listening IPv4 TCP socket"),
                 ("a UDP socket", udp.fileno(),
                  "is an IPv4 socket that does not listen (UDP, or never listened)"),
                 ("too few", None, "is not open")]
        for name, fd, what in cases:
            with self.subTest(name):
                def pass_it(fd=fd):
                    # As a service manager starts it: descriptor 3, LISTEN_PID the
                    # program's own process, which this one becomes.
                    if fd is not None:
                        if fd != 3:
                            os.dup2(fd, 3)
                        os.set_inheritable(3, True)
                    else:
                        os.closerange(3, 1024)
                    os.execve(cmd[0], cmd, dict(env, LISTEN_PID=str(os.getpid())))
                r = subprocess.run(cmd, env=env, capture_output=True, timeout=60,
                                   preexec_fn=pass_it)
                self.assertEqual(r.returncode, 2, r)
                self.assertEqual(said(zevo.Result(r.returncode, r.stdout, r.stderr)),
                                 ["descriptor 3, passed by LISTEN_FDS, " + what], r)

    # ---- tools ---------------------------------------------------------------------------

    def test_version_of_every_program(self):
        for name in ["node-console", "hostwatch", "zevo-runner", "zevo-testapp"]:
            with self.subTest(name):
                r = zevo.run(name, ["--version"], env={"ZEVO_ALLOW": "-"})
                self.assertRun(r, status=0, out="%s %s\n" % (name, VERSION), err="")

    def deployed_root(self):
        """The layout the units see, in a private root: the console at its installed
        path, the client files at /runtime/src, hostwatch's state directory, and the
        programs (with the emulator under emulation). Returns (root, run) where run
        starts a program of it with the units' own settings."""
        if os.geteuid() != 0:
            self.skipTest("a private root needs root")
        root = os.path.join(self.dir, "root")
        shutil.copytree(os.path.join(ASSETS), root + "/usr/local/share/oruvane/console",
                        ignore=shutil.ignore_patterns("runtime"))
        shutil.copytree(os.path.join(ASSETS, "runtime", "src"), root + "/runtime/src")
        os.makedirs(root + "/var/lib/hostwatch")
        os.makedirs(root + "/proc")  # hostwatch's two file roots, as copies
        for name in ["meminfo", "uptime"]:
            shutil.copy(os.path.join("/proc", name), root + "/proc/" + name)
        os.makedirs(root + "/zevo")
        for name in ["node-console", "hostwatch"]:
            shutil.copy2(zevo.program(name), root + "/zevo/" + name)
        if zevo.EMULATED:
            shutil.copy2(zevo.QEMU, root + "/zevo/emulator")

        def run(name, args, unit, **changes):
            env = unitenv.settings(unit)
            if zevo.EMULATED:
                env["ZEVO_LANDLOCK"] = "if-available"
            env.update(changes)
            cmd = (["/zevo/emulator"] if zevo.EMULATED else []) + ["/zevo/" + name] + args
            p = subprocess.run(cmd, env=zevo.environment(env), capture_output=True, timeout=60,
                               preexec_fn=lambda: (os.chroot(root), os.chdir("/")))
            return zevo.Result(p.returncode, p.stdout, p.stderr)
        return root, run

    def test_check_finds_every_problem_and_starts_nothing(self):
        root, run = self.deployed_root()
        console = ["--check", "/usr/local/share/oruvane/console"]
        watch = ["--check", "node-1", "run-1", "/var/lib/hostwatch"]
        self.assertRun(run("node-console", console, CONSOLE_UNIT), status=0, out="", err="")
        self.assertRun(run("hostwatch", watch, HOSTWATCH_UNIT), status=0, out="", err="")
        self.assertEqual(os.listdir(root + "/var/lib/hostwatch"), [])
        os.remove(root + "/runtime/src/selmir-client-runtime.js")
        bad = run("node-console", console, CONSOLE_UNIT, ZEVO_ALLOW="35,37,38,43,44,46,47,48",
                  ZEVO_NET_HANDLES="0", ZEVO_EXPLAIN=None,
                  ZEVO_CAP_RESOURCES_43="0.0.0.0:18715", ZEVO_FUEL="lots")
        self.assertEqual(bad.status, 2, bad)
        self.assertEqual(bad.out, b"")
        self.assertEqual(said(bad), [
            'ZEVO_FUEL "lots" is not a positive decimal integer, or off',
            'ZEVO_NET_HANDLES "0" is not a decimal number from 1 to 65536',
            "wire 49 (net/send-file) is not in ZEVO_ALLOW",
            'the asset "/runtime/src/selmir-client-runtime.js" cannot be served: it is missing '
            "or under no usable root (it is answered 404)",
            'the endpoint "0.0.0.0:18714" is not granted in ZEVO_CAP_RESOURCES_43'], bad)
        bad = run("hostwatch", ["--check", "Node", "run-1", "/var/lib"], HOSTWATCH_UNIT,
                  ZEVO_CAP_RESOURCES_43=None)
        self.assertEqual(bad.status, 2, bad)
        self.assertEqual(said(bad), [
            'the host label "Node" is not a token: 1 to 64 bytes, each a-z, 0-9 or "-"',
            'the output directory "/var/lib" is missing or under no usable root in '
            "ZEVO_CAP_RESOURCES_35",
            'the endpoint "127.0.0.1:18716" is not granted in ZEVO_CAP_RESOURCES_43'], bad)


class AssetsThatCannotBeServed(ZevoTest):
    """A listed asset that is there in some form but cannot be served gets its 404 and,
    with ZEVO_EXPLAIN=1, a line naming it and why; a missing one and requests outside the
    table log nothing."""

    def test_lines_for_assets_that_cannot_be_served(self):
        d = tempfile.mkdtemp(prefix="zevo-assets-")
        self.addCleanup(shutil.rmtree, d, True)
        for name in ["index.html", "console.css"]:
            shutil.copy(os.path.join(ASSETS, name), d)
        os.symlink("index.html", os.path.join(d, "console.js"))
        os.mkdir(os.path.join(d, "manifest.json"))
        env = unitenv.settings(CONSOLE_UNIT, paths={"/usr/local/share/oruvane/console": d,
                                                     "/runtime/src": d})
        env["ZEVO_CAP_RESOURCES_35"] = d
        if zevo.EMULATED:
            env["ZEVO_LANDLOCK"] = "if-available"
        p = zevo.start("node-console", [d], env=env)
        try:
            import exchange
            import time
            deadline = time.monotonic() + 60
            while True:
                try:
                    exchange.get(18714, "/", timeout=5)
                    break
                except OSError:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
            for path in ["/console.js", "/manifest.json", "/favicon.svg", "/nothing-here",
                         "/console.css"]:
                got = exchange.get(18714, path, timeout=30)
                self.assertTrue(got.startswith(b"HTTP/1.1 200" if path == "/console.css"
                                               else b"HTTP/1.1 404"), (path, got[:40]))
        finally:
            p.terminate()
            out, err = p.communicate(timeout=30)
        lines = [l.split(" (zevo ")[0] for l in err.decode().splitlines()
                 if l.startswith("zevo: ")]
        self.assertEqual(lines, [
            'zevo: cannot send "%s/console.js": ELOOP (symbolic link where none may be)' % d,
            'zevo: cannot send "%s/manifest.json": it is a directory, not a regular file' % d])


if __name__ == "__main__":
    zevo.main()
