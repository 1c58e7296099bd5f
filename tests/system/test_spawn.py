"""Spawn capability (wire 20): grants, the spawn server, one spawn, refusals.

zevo-spawnapp sends each command-line argument as a spawn request ("nul:R"
sends R and a NUL byte, "say:T" writes T to standard output instead) and
prints every reply as "<length>:<reply>\\n". The spawned programs are real
host programs (/bin/echo, /bin/sh, /usr/bin/env, /usr/bin/python3): under
user-mode emulation the runtime and its spawn server are emulated, and the
kernel runs the host program they start natively. An AArch64 program started
the same way cannot run there (no foreign-binary handler), which the exec
failure case below relies on.

Every spawn runs in a PID namespace of its own where the kernel allows it;
process ids a spawned program sees are that namespace's, so the tests find
what a program left behind by its command line (which names the test's own
directory), never by an id it wrote down.
"""
import ctypes
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time

import zevo

APP = "zevo-spawnapp"
PY = "/usr/bin/python3"
ECHO = "/bin/echo"
SH = "/bin/sh"
ENV = "/usr/bin/env"
SEP = "ARG_SEP"
PLAIN = zevo.trap_line("ILL")
MERGED = "the emulator merges repeated environment entries before the program starts"


def spawn_line(reason):
    return "ZEVO_TRAP {:kind :capability :capability :process/spawn :reason :%s}" % reason


parse_replies = zevo.parse_replies


def req(*parts):
    return SEP.join(parts)


def py(code):
    """A request that runs the granted python with a program text."""
    return req(PY, "-c", code)


def grant_env(programs=(PY, ECHO, SH, ENV), allow="20,37,38", **extra):
    e = {"ZEVO_ALLOW": allow, "ZEVO_CAP_RESOURCES_20": ":".join(programs)}
    e.update(extra)
    return e


def children(pid):
    """Process ids whose parent is pid."""
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(d))
    return out


PR_SET_CHILD_SUBREAPER = 36


def wait_for(path, timeout=20):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never appeared")
        time.sleep(0.02)


def left_behind(marker):
    """Processes whose command line holds marker (a test's directory),
    except the program under test and the emulator (the spawn server, a fork
    of the runtime process, carries the requests in its command line until it
    ends)."""
    ours = {os.path.realpath(zevo.program(APP)), os.path.realpath(zevo.QEMU)}
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                if marker.encode() not in f.read():
                    continue
            if os.path.realpath(f"/proc/{d}/exe") in ours:
                continue
        except OSError:
            continue
        found.append(int(d))
    return found


def detached(tmp, leave="os.setsid()", work="time.sleep(1)", then="pass"):
    """Program text: a grandchild that leaves the program's process group
    (`leave` runs in the child before the second fork) and its parent (the
    child exits), creates tmp/detached and loops on `work` with its standard
    streams on /dev/null; the program waits for the file, then runs `then`,
    in which mark(name) creates tmp/name. Every process of it names tmp in
    its command line."""
    return ("import os, sys, time\n"
            f"tmp = {tmp!r}\n"
            "def mark(name):\n"
            "    path = os.path.join(tmp, name)\n"
            "    open(path + '.tmp', 'w').close()\n"
            "    os.rename(path + '.tmp', path)\n"
            "if os.fork() == 0:\n"
            f"    {leave}\n"
            "    if os.fork() == 0:\n"
            "        fd = os.open('/dev/null', os.O_RDWR)\n"
            "        for k in (0, 1, 2): os.dup2(fd, k)\n"
            "        mark('detached')\n"
            f"        while True: {work}\n"
            "    os._exit(0)\n"
            "while not os.path.exists(os.path.join(tmp, 'detached')): time.sleep(0.01)\n"
            f"{then}\n")


def setUpModule():
    # Orphans come to this process: every spawn server is reparented here when
    # its runtime process exits, so its own end can be seen and checked.
    libc = ctypes.CDLL(None, use_errno=True)
    assert libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0


class SpawnTest(zevo.ZevoTest):
    def tearDown(self):
        # Every spawn server ends with status 0 once its runtime process has
        # gone, and leaves no process behind.
        deadline = time.monotonic() + 20
        while True:
            kids = children(os.getpid())
            if not kids:
                return
            for k in kids:
                pid, status = os.waitpid(k, os.WNOHANG)
                if pid == k:
                    self.assertEqual(os.waitstatus_to_exitcode(status), 0, f"process {k}")
            if time.monotonic() > deadline:
                self.fail(f"processes left behind: {kids}")
            time.sleep(0.02)

    def spawn(self, requests, env=None, **kw):
        return zevo.run(APP, requests, env=grant_env() if env is None else env, **kw)

    def assertReplies(self, r, replies):
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.err, b"", r)
        self.assertEqual(parse_replies(r.out), [x if isinstance(x, bytes) else x.encode()
                                                for x in replies], r)

    def assertRefused(self, r, reason, out=b""):
        self.assertRun(r, status=126, out=out, err=spawn_line(reason) + "\n")

    def assertPlainTrap(self, r, out=b""):
        self.assertRun(r, status=120, out=out, err_lines=[PLAIN])


class Running(SpawnTest):
    def test_programs_run_with_their_arguments(self):
        r = self.spawn([
            req(ECHO, "hi"),
            req(ECHO, "a b", "", "c"),             # spaces stay inside an argument
            ECHO,                                  # no arguments
            req(SH, "-c", 'printf "%s|" "$0" "$@"', "zero", "x y", ""),
            py("import sys; sys.stdout.write(repr(sys.argv[1:]))") + SEP + "$HOME;`id`",
        ])
        self.assertReplies(r, ["0\nhi\n", "0\na b  c\n", "0\n\n", "0\nzero|x y||",
                               "0\n['$HOME;`id`']"])

    def test_argument_zero_is_the_name_as_written(self):
        code = "import sys; sys.stdout.buffer.write(open('/proc/self/cmdline','rb').read())"
        r = self.spawn([py(code), req("python3", "-c", code)],
                       env=grant_env(ZEVO_SPAWN_PATH_LOOKUP="1"))
        self.assertReplies(r, [f"0\n{PY}\0-c\0{code}\0", f"0\npython3\0-c\0{code}\0"])

    def test_exit_codes_and_signals(self):
        r = self.spawn([
            py("import sys; sys.stdout.write('err'); sys.exit(3)"),
            py("import sys; sys.exit(255)"),
            py("import os; print('before', flush=True); os.kill(os.getpid(), 9)"),
            py("import os; os.kill(os.getpid(), 15)"),
            req(SH, "-c", "exit 0"),
        ])
        self.assertReplies(r, ["3\nerr", "255\n", "-1\nbefore\n", "-1\n", "0\n"])

    def test_started_with_sigchld_ignored(self):
        # An ignored SIGCHLD survives exec; the server still sees its
        # children's exit statuses.
        r = self.spawn([py("import sys; sys.exit(5)"), req(ECHO, "hi")],
                       preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        self.assertReplies(r, ["5\n", "0\nhi\n"])

    def test_one_channel_for_many_spawns(self):
        r = self.spawn([req(ECHO, str(i)) for i in range(40)])
        self.assertReplies(r, [f"0\n{i}\n" for i in range(40)])

    def test_output_budget(self):
        # Exactly 16,384 bytes in several writes pass; one byte more is refused.
        full = py("import os\nfor i in range(16): os.write(1, bytes([65 + i]) * 1024)")
        r = self.spawn([full])
        self.assertReplies(r, ["0\n" + "".join(chr(65 + i) * 1024 for i in range(16))])
        r = self.spawn(["say:first ", py("import os; os.write(1, b'x' * 16385)")])
        self.assertRefused(r, "spawn/output-budget", out=b"first ")
        # A program that keeps writing is stopped, not waited for.
        t0 = time.monotonic()
        r = self.spawn([py("import sys\nwhile True: sys.stdout.write('y' * 4096)")])
        self.assertRefused(r, "spawn/output-budget")
        self.assertLess(time.monotonic() - t0, 8)

    def test_program_closing_its_output_is_waited_for(self):
        r = self.spawn([py("import os, time; os.write(1, b'part'); os.close(1); time.sleep(0.5); "
                           "os._exit(4)")])
        self.assertReplies(r, ["4\npart"])

    def test_time_budget_kills_the_program(self):
        tmp = tempfile.mkdtemp(prefix="zevo-spawn-")
        self.addCleanup(shutil.rmtree, tmp, True)
        code = detached(tmp, then="print('never seen', flush=True); time.sleep(11)")
        t0 = time.monotonic()
        r = self.spawn(["say:out ", py(code)], timeout=60)
        took = time.monotonic() - t0
        self.assertRefused(r, "spawn/timeout", out=b"out ")
        self.assertGreater(took, 9.5)
        self.assertLess(took, 30)
        self.assertTrue(os.path.exists(os.path.join(tmp, "detached")))
        self.assertEqual(left_behind(tmp), [], "the program and its detached grandchild are gone")

    def test_standard_input_directory_and_privileges(self):
        tmp = os.path.realpath(tempfile.mkdtemp(prefix="zevo-spawn-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        code = ("import os, sys\n"
                "nnp = [l.split()[1] for l in open('/proc/self/status') if l.startswith('NoNewPrivs:')]\n"
                "sys.stdout.write(repr(sys.stdin.read()) + ' ' + os.getcwd() + ' ' + nnp[0])\n"
                "sys.stderr.write('to stderr\\n')")
        # Without a filesystem root: the directory the runtime started in.
        r = self.spawn([py(code)], cwd=tmp)
        self.assertRun(r, status=0, err="to stderr\n")
        self.assertEqual(parse_replies(r.out), [f"0\n'' {tmp} 1".encode()])
        # With roots: the first directory among them (a file root cannot be one).
        roots = [os.path.join(tmp, "one"), os.path.join(tmp, "two")]
        for d in roots:
            os.mkdir(d)
        file_root = os.path.join(tmp, "file")
        open(file_root, "w").close()
        r = self.spawn([py(code)], cwd="/",
                       env=grant_env(allow="20,35,37,38",
                                     ZEVO_CAP_RESOURCES_35=":".join([file_root, *roots])))
        self.assertRun(r, status=0, err="to stderr\n")
        self.assertEqual(parse_replies(r.out), [f"0\n'' {roots[0]} 1".encode()])

    def test_descriptors_do_not_reach_the_program(self):
        tmp = os.path.realpath(tempfile.mkdtemp(prefix="zevo-spawn-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        code = "import os; print(sorted(int(f) for f in os.listdir('/proc/self/fd')))"
        r = self.spawn([py(code)],
                       env=grant_env(allow="20,35,37,38", ZEVO_CAP_RESOURCES_35=tmp))
        # 0, 1, 2 and the directory listing's own descriptor.
        self.assertReplies(r, ["0\n[0, 1, 2, 3]\n"])

    def test_output_that_is_not_text(self):
        r = self.spawn(["say:a", py("import os; os.write(1, b'\\xff')")])
        self.assertPlainTrap(r, out=b"a")


class Trees(SpawnTest):
    """No process a spawn starts outlives the spawn: not a background job, a
    new session or process group, a double fork, nor a CPU burner; not past
    an output overrun, nor past the end of the runtime process itself."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zevo-spawn-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_descendants_end_with_the_spawn(self):
        tmp, ready = self.tmp, os.path.join(self.tmp, "detached")
        # Jobs whose command line names the directory (their ready file); the
        # shell waits until the job runs before it exits.
        def job(body):
            code = f"import os, sys, time\nos.mknod(sys.argv[1])\n{body}"
            return f"{PY} -c '{code}' {ready} >/dev/null 2>&1 & while [ ! -e {ready} ]; do sleep 0.01; done"
        background, burner = job("time.sleep(60)"), job("while True: pass")
        cases = [
            ("background job", req(SH, "-c", background), "0\n"),
            ("CPU burner", req(SH, "-c", burner), "0\n"),
            ("new session", py(detached(tmp, "os.setsid()")), "0\n"),
            ("new process group", py(detached(tmp, "os.setpgid(0, 0)")), "0\n"),
            ("burner in a new session", py(detached(tmp, "os.setsid()", work="pass")), "0\n"),
            ("output overrun", py(detached(tmp, then="os.write(1, b'x' * 16385)")), None),
        ]
        for name, request, reply in cases:
            with self.subTest(name):
                if os.path.exists(ready):
                    os.unlink(ready)
                r = self.spawn([request])
                if reply is None:
                    self.assertRefused(r, "spawn/output-budget")
                else:
                    self.assertReplies(r, [reply])
                self.assertTrue(os.path.exists(ready), name)
                # Killed and reaped before the reply was written.
                self.assertEqual(left_behind(tmp), [], name)

    def test_the_end_of_the_runtime_ends_the_spawn(self):
        code = detached(self.tmp, work="pass", then="mark('program'); time.sleep(60)")
        p = zevo.start(APP, [py(code)], env=grant_env())
        try:
            wait_for(os.path.join(self.tmp, "program"))
            self.assertNotEqual(left_behind(self.tmp), [])
        finally:
            p.kill()
            p.communicate(timeout=30)
        deadline = time.monotonic() + 20
        while left_behind(self.tmp):
            self.assertLess(time.monotonic(), deadline, f"still running: {left_behind(self.tmp)}")
            time.sleep(0.02)

    def test_standard_error_is_bounded(self):
        # 50,000,000 bytes: the first 16,384 reach the runtime's standard
        # error, the rest is dropped and the spawn ends normally. Every spawn
        # has a budget of its own.
        flood = py("import os\nfor i in range(5000): os.write(2, bytes([65 + i % 26]) * 10000)\n"
                   "print('done')")
        r = self.spawn([flood, req(SH, "-c", "echo second >&2; echo out")])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(parse_replies(r.out), [b"0\ndone\n", b"0\nout\n"])
        self.assertEqual(r.err, (b"A" * 10000 + b"B" * 6384) + b"second\n")


class Environment(SpawnTest):
    def test_only_passed_names_reach_the_program(self):
        env = grant_env(ZEVO_SPAWN_ENV="FOO:BAR:EMPTY:MISSING", FOO="1", BAZ="2", BAR="x=y",
                        EMPTY="", FOOX="no", HOME="/root")
        r = self.spawn([ENV], env=env)
        self.assertEqual(r.status, 0, r)
        self.assertEqual(sorted(parse_replies(r.out)[0].decode().splitlines()),
                         ["0", "BAR=x=y", "EMPTY=", "FOO=1"])

    def test_order_and_repeats_follow_the_environment(self):
        if zevo.EMULATED:
            self.skipTest(MERGED)
        envp = ["A=1", "ZEVO_ALLOW=20,37,38", "B=2", "A=again", "NOEQUALS", "C=3",
                f"ZEVO_CAP_RESOURCES_20={ENV}", "ZEVO_SPAWN_ENV=A:C:A:NOEQUALS"]
        r = zevo.run_raw(APP, [APP, ENV], envp)
        self.assertReplies(r, ["0\nA=1\nA=again\nC=3\n"])

    def test_empty_pass_list_gives_an_empty_environment(self):
        r = self.spawn([ENV], env=grant_env(FOO="1", PATH="/bin"))
        self.assertReplies(r, ["0\n"])

    def test_at_most_sixty_four_entries(self):
        if zevo.EMULATED:
            self.skipTest(MERGED)
        envp = ["ZEVO_ALLOW=20,37,38", f"ZEVO_CAP_RESOURCES_20={ENV}", "ZEVO_SPAWN_ENV=V"]
        envp += [f"V={i}" for i in range(70)]
        r = zevo.run_raw(APP, [APP, ENV], envp)
        self.assertReplies(r, ["0\n" + "".join(f"V={i}\n" for i in range(64))])


class Lookup(SpawnTest):
    def test_bare_names_with_and_without_path_lookup(self):
        on = grant_env(ZEVO_SPAWN_PATH_LOOKUP="1")
        self.assertReplies(self.spawn([req("echo", "hi"), req(ECHO, "full")], env=on),
                           ["0\nhi\n", "0\nfull\n"])
        for value in (None, "0", "off", "False"):  # a flag, as every flag reads
            off = grant_env(ZEVO_SPAWN_PATH_LOOKUP=value)
            self.assertReplies(self.spawn([req(ECHO, "full")], env=off), ["0\nfull\n"])
            self.assertRefused(self.spawn(["say:x", req("echo", "hi")], env=off),
                               "spawn/path-lookup-denied", out=b"x")

    def test_names_that_are_not_granted(self):
        on = grant_env(ZEVO_SPAWN_PATH_LOOKUP="1")
        off = grant_env()
        cases = [("/usr/bin/echo", on), ("./echo", on), ("./echo", off), ("/bin/../bin/echo", on),
                 (ECHO + "/", on), ("cat", on), ("bin/echo", off), ("/bin/ech", off)]
        for name, env in cases:
            with self.subTest(name=name, lookup=env is on):
                self.assertRefused(self.spawn(["say:before\n", req(name, "x")], env=env),
                                   "spawn/program-not-granted", out=b"before\n")

    def test_nothing_granted_refuses_every_program(self):
        env = {"ZEVO_ALLOW": "20,37,38", "ZEVO_SPAWN_PATH_LOOKUP": "1"}
        self.assertRefused(self.spawn([ECHO], env=env), "spawn/program-not-granted")
        self.assertRefused(self.spawn(["echo"], env=env), "spawn/program-not-granted")


class Refusals(SpawnTest):
    def test_argument_budget(self):
        self.assertReplies(self.spawn([req(ECHO, *["a"] * 32)]), ["0\n" + " ".join("a" * 32) + "\n"])
        self.assertRefused(self.spawn([req(ECHO, *["a"] * 33)]), "spawn/argv-budget")
        # Argument block: the name and arguments with one NUL each, 4,096 bytes at most.
        n = 4096 - len(ECHO) - 3
        fits = req(ECHO, "b" * n, "")
        self.assertReplies(self.spawn([fits]), ["0\n" + "b" * n + " \n"])
        self.assertRefused(self.spawn([fits + "b"]), "spawn/argv-budget")

    def test_exec_failures(self):
        tmp = os.path.realpath(tempfile.mkdtemp(prefix="zevo-spawn-"))
        self.addCleanup(shutil.rmtree, tmp, True)
        plain = os.path.join(tmp, "not-executable")
        with open(plain, "w") as f:
            f.write("#!/bin/sh\necho no\n")
        os.chmod(plain, stat.S_IRUSR | stat.S_IWUSR)
        missing = os.path.join(tmp, "missing")
        for path in (missing, plain, tmp):
            with self.subTest(path=path):
                r = self.spawn(["say:ok ", path], env=grant_env(programs=[path]))
                self.assertRefused(r, "spawn/exec-failed", out=b"ok ")

    def test_runtime_programs_are_spawned_on_their_own_architecture(self):
        testapp = zevo.program("zevo-testapp")
        r = self.spawn([req(testapp, "print", "nested")], env=grant_env(programs=[testapp]))
        if zevo.EMULATED:
            # The host kernel cannot run an AArch64 program by itself.
            self.assertRefused(r, "spawn/exec-failed")
        else:
            self.assertReplies(r, ["0\nnested"])

    def test_malformed_requests_are_plain_traps(self):
        for request in ["", SEP, SEP + ECHO, "nul:" + ECHO, "nul:" + req(ECHO, "a"),
                        "x" * 4096, "/" + "x" * 4095]:
            with self.subTest(request=request[:40]):
                self.assertPlainTrap(self.spawn(["say:seen", request]), out=b"seen")
        # A name of 4,095 bytes is well-formed (and not granted).
        self.assertRefused(self.spawn(["/" + "x" * 4094]), "spawn/program-not-granted")

    def test_request_size(self):
        # 65,536 bytes reach the server (refused there: the argument block is too
        # long); one byte more is a plain trap in the runtime process.
        at_limit = req(ECHO, "x" * (65536 - len(ECHO) - len(SEP)))
        self.assertEqual(len(at_limit), 65536)
        self.assertRefused(self.spawn([at_limit]), "spawn/argv-budget")
        self.assertPlainTrap(self.spawn([at_limit + "x"]))

    def test_spawn_needs_the_wire(self):
        r = self.spawn([req(ECHO, "hi")], env=grant_env(allow="37,38"))
        self.assertPlainTrap(r)


class Configuration(SpawnTest):
    def test_malformed_settings_end_start_up(self):
        seventeen = ":".join(f"/p{i}" for i in range(17))
        cases = [
            {"ZEVO_CAP_RESOURCES_20": "/bin/ls:/bin/ls"},
            {"ZEVO_CAP_RESOURCES_20": seventeen},
            {"ZEVO_CAP_RESOURCES_20": "/"},
            {"ZEVO_CAP_RESOURCES_20": "/bin/"},
            {"ZEVO_CAP_RESOURCES_20": "/bin//ls"},
            {"ZEVO_CAP_RESOURCES_20": "/bin/./ls"},
            {"ZEVO_CAP_RESOURCES_20": "/bin/../ls"},
            {"ZEVO_CAP_RESOURCES_20": "bin/ls"},
            {"ZEVO_CAP_RESOURCES_20": "/bin/ls::/bin/sh"},
            {"ZEVO_CAP_RESOURCES_20": "/bin/ls:"},
            {"ZEVO_SPAWN_ENV": "A=B"},
            {"ZEVO_SPAWN_ENV": "PATH::HOME"},
            {"ZEVO_SPAWN_ENV": "N" * 256},
            {"ZEVO_SPAWN_ENV": ":".join(["X"] * 17)},
            {"ZEVO_SPAWN_PATH_LOOKUP": "2"},
            {"ZEVO_SPAWN_PATH_LOOKUP": "yess"},
            {"ZEVO_SPAWN_PATH_LOOKUP": "1", "ZEVO_CAP_RESOURCES_20": "/bin/ls:/usr/bin/ls"},
        ]
        for extra in cases:
            with self.subTest(**extra):
                env = {"ZEVO_ALLOW": "20,37,38", **extra}
                self.assertRun(zevo.run(APP, ["say:never"], env=env), status=2, out=b"", err=b"")

    def test_valid_settings(self):
        sixteen = ":".join([ECHO] + [f"/p{i}" for i in range(15)])
        cases = [
            {"ZEVO_CAP_RESOURCES_20": sixteen},
            {"ZEVO_CAP_RESOURCES_20": f"/bin/ls:/usr/bin/ls:{ECHO}", "ZEVO_SPAWN_PATH_LOOKUP": "0"},
            {"ZEVO_CAP_RESOURCES_20": ECHO, "ZEVO_SPAWN_ENV": "PATH:HOME:LANG:" + "N" * 255},
            {"ZEVO_CAP_RESOURCES_20": ECHO, "ZEVO_SPAWN_ENV": ":".join(["X"] * 16)},
        ]
        for extra in cases:
            with self.subTest(**extra):
                env = {"ZEVO_ALLOW": "20,37,38", **extra}
                self.assertReplies(zevo.run(APP, [req(ECHO, "ok")], env=env), ["0\nok\n"])

    def test_settings_are_not_read_without_the_wire(self):
        env = {"ZEVO_ALLOW": "37,38", "ZEVO_CAP_RESOURCES_20": "x", "ZEVO_SPAWN_ENV": "A=B",
               "ZEVO_SPAWN_PATH_LOOKUP": "yes"}
        self.assertRun(zevo.run(APP, ["say:ran"], env=env), status=0, out=b"ran", err=b"")


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        return [l.split(":", 1)[1].strip() for l in f if l.startswith(name + ":")][0]


class Server(SpawnTest):
    def reap_server(self, server):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            pid, status = os.waitpid(server, os.WNOHANG)
            if pid == server:
                return status
            time.sleep(0.02)
        self.fail(f"spawn server {server} still running")

    def test_server_ends_with_the_runtime(self):
        # The server comes to this process when its runtime process ends
        # (setUpModule), and ends too, after a reply or a refusal.
        for reqs in ([req(ECHO, "x")], [req(ECHO, "x"), req("nothing")]):
            with self.subTest(requests=reqs):
                self.spawn(reqs)
                servers = children(os.getpid())
                self.assertEqual(len(servers), 1, servers)
                self.assertEqual(os.waitstatus_to_exitcode(self.reap_server(servers[0])), 0)
                self.assertEqual(children(os.getpid()), [])

    def test_the_processes_of_a_spawn(self):
        # While a program runs: the runtime process has one child, the server;
        # the server one, the reaper (process 1 of the spawn's PID namespace);
        # the reaper one, the program. The runtime process runs under the
        # filter (natively; the emulator has no seccomp), the server and the
        # reaper do not, the program neither, and it cannot gain privileges.
        tmp = tempfile.mkdtemp(prefix="zevo-spawn-")
        self.addCleanup(shutil.rmtree, tmp, True)
        go = os.path.join(tmp, "go")
        code = ("import os, time\n"
                f"while not os.path.exists({go!r}): time.sleep(0.02)\n"
                "status = dict(l.split(':', 1) for l in open('/proc/self/status'))\n"
                "print(os.getppid(), status['Seccomp'].strip(), status['NoNewPrivs'].strip())")
        p = zevo.start(APP, [py(code), req(ECHO, "after")], env=grant_env())
        try:
            deadline = time.monotonic() + 20
            tree = []
            while time.monotonic() < deadline:
                tree = [p.pid]
                while len(tree) < 4 and len(children(tree[-1])) == 1:
                    tree.append(children(tree[-1])[0])
                if len(tree) == 4:
                    break
                time.sleep(0.05)
            self.assertEqual(len(tree), 4, "runtime, server, reaper, program")
            self.assertEqual(children(tree[1]), [tree[2]], "one reaper")
            self.assertEqual(children(tree[2]), [tree[3]], "one program")
            modes = [status_field(pid, "Seccomp") for pid in tree[:3]]
            namespaces = [status_field(pid, "NSpid").split() for pid in tree]
            open(go, "w").close()
            out, err = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        self.assertEqual((p.returncode, err), (0, b""))
        self.assertEqual(parse_replies(out), [b"0\n1 0 1\n", b"0\nafter\n"])
        self.assertEqual(modes, ["0" if zevo.EMULATED else "2", "0", "0"])
        self.assertEqual([len(ids) for ids in namespaces], [1, 1, 2, 2])
        self.assertEqual(namespaces[2][1], "1")
        self.assertEqual(os.waitstatus_to_exitcode(self.reap_server(tree[1])), 0)

    def test_no_server_without_the_wire(self):
        p = zevo.start(APP, ["say:x"], env={"ZEVO_ALLOW": "37,38"})
        p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(children(os.getpid()), [])


# zevo-confine as this machine runs it (it wraps the emulator as well): the
# build of the machine's own architecture next to the one under test.
CONFINE = os.path.join(os.path.dirname(os.path.dirname(zevo.BIN)), os.uname().machine, "bin",
                       "zevo-confine")
NOBODY = 65534


def hostile(tmp):
    """Program text: leaves a detached grandchild (double fork, new session);
    once the test has written the spawn server's and the runtime process's
    ids to tmp/ids, tries to kill them and its own parent, to read the
    runtime process's environment (which takes a tracer's read access) and
    to open its memory (a tracer's full access), and prints the outcome of
    each: done, or the error's name."""
    return detached(tmp, then=(
        "import errno\n"
        "ids = os.path.join(tmp, 'ids')\n"
        "while not os.path.exists(ids): time.sleep(0.01)\n"
        "server, runtime = map(int, open(ids).read().split())\n"
        "def attempt(f, *a):\n"
        "    try:\n"
        "        f(*a)\n"
        "        return 'done'\n"
        "    except OSError as e:\n"
        "        return errno.errorcode[e.errno]\n"
        "print(attempt(os.kill, server, 9), attempt(os.kill, runtime, 9),"
        " attempt(os.kill, os.getppid(), 9),"
        " attempt(lambda: open(f'/proc/{runtime}/environ').read()),"
        " attempt(lambda: open(f'/proc/{runtime}/mem', 'rb').close()))"))


class Hostile(SpawnTest):
    """A hostile program on hosts that offer less (zevo-confine): a detached
    grandchild, and attempts on the server, the runtime process and its own
    parent. The tree never outlives the spawn and the attempts fail; where
    the server can hold the tree neither in a PID namespace nor as a proven
    subreaper whose programs cannot signal it, every spawn is refused."""

    HOSTS = [
        ("as it is", []),
        ("no process list", ["-p"]),
        ("no namespaces", ["-n"]),
        ("no namespaces, no process list", ["-n", "-p"]),
        ("another user", ["-u", str(NOBODY)]),
        ("another user, no namespaces", ["-u", str(NOBODY), "-n"]),
        ("another user, no process list", ["-p", "-u", str(NOBODY)]),
    ]

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zevo-spawn-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.chmod(self.tmp, 0o777)   # the program may run as another user

    def containment(self, options):
        """How the server holds a spawn's tree on such a host: a PID namespace
        (directly as root, in a user namespace of the server's own otherwise,
        which needs the process list for its maps and which the emulator's
        threads rule out), else the subreaper (a readable children list and
        Landlock signal scoping, which the emulator lacks), else none."""
        user, no_proc, no_ns = "-u" in options, "-p" in options, "-n" in options
        if not no_ns and not (user and (no_proc or zevo.EMULATED)):
            return "namespace"
        if not no_proc and zevo.landlock_abi() >= 6:
            return "subreaper"
        return None

    def run_hostile(self, options):
        p = subprocess.Popen([CONFINE, *options, *zevo.command(APP, [py(hostile(self.tmp)),
                                                                     req(ECHO, "after")])],
                             env=zevo.environment(grant_env()), cwd="/",
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and p.poll() is None:
                servers = children(p.pid)
                if servers:
                    ids = os.path.join(self.tmp, "ids")
                    with open(ids + ".tmp", "w") as f:
                        f.write(f"{servers[0]} {p.pid}")
                    os.rename(ids + ".tmp", ids)
                    break
                time.sleep(0.01)
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        return zevo.Result(p.returncode, out, err)

    def test_nothing_outlives_a_hostile_program(self):
        reachable = all(os.stat(d).st_mode & 0o001 for d in self.paths_to(zevo.program(APP)))
        for name, options in self.HOSTS:
            with self.subTest(name):
                if "-u" in options and not reachable:
                    self.skipTest("the programs under test are out of reach of another user")
                for f in os.listdir(self.tmp):
                    os.unlink(os.path.join(self.tmp, f))
                how = self.containment(options)
                r = self.run_hostile(options)
                if how is None:
                    self.assertRefused(r, "spawn/isolation-unavailable")
                    continue
                # The runtime process is undumpable: out of a tracer's reach for
                # another user, not for root (whose capabilities pass the flag).
                tracer = "EACCES" if "-u" in options else "done"
                if how == "namespace":
                    # Neither has an id in the program's namespace; its parent
                    # is the reaper, which ignores the signal.
                    traced = "ENOENT ENOENT" if "-p" in options else f"{tracer} {tracer}"
                    attempts = f"ESRCH ESRCH done {traced}"
                else:
                    # The program's Landlock domain scopes its signals and
                    # keeps it from attaching to a process outside the domain
                    # (reading is left to the ids and the undumpable flag).
                    attempts = f"EPERM EPERM EPERM {tracer} EACCES"
                self.assertReplies(r, [f"0\n{attempts}\n", "0\nafter\n"])
                self.assertTrue(os.path.exists(os.path.join(self.tmp, "detached")))
                self.assertEqual(left_behind(self.tmp), [])

    @staticmethod
    def paths_to(path):
        """The directories on the way to path."""
        out, d = [], os.path.dirname(os.path.realpath(path))
        while d != "/":
            out.append(d)
            d = os.path.dirname(d)
        return out


if __name__ == "__main__":
    zevo.main()
