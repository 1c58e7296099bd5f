"""hostwatch end to end, run with the settings of its unit (deploy/hostwatch.service, the
output directory in place of /var/lib/hostwatch): argument refusals, the observation
document for real and crafted /proc files, trigger connections, what its grant reaches,
whole documents for readers, printed documents that arrive as they are taken and survive a
stop, a full filesystem, and a full run of 2000 observations.

Crafted /proc files are bind-mounted over /proc/meminfo and /proc/uptime in a private
mount namespace of the program's own process (needs root; skipped otherwise), so the
real program reads them through its real filesystem grant.
"""
import ctypes
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import zevo

import exchange  # noqa: E402  (from scripts/, on the path through zevo)
import unitenv  # noqa: E402

UNIT = os.path.join(zevo.SOURCE, "deploy", "hostwatch.service")
UNIT_OUTPUT = "/var/lib/hostwatch"

PORT = 18716
ENDPOINT = "127.0.0.1:%d" % PORT
REFUSAL = b"hostwatch: invalid local label/run/output; not started\n"
LABEL, RUN = "local-mac-linux-vm", "run-1"

PIECES = [
    b'{"schema":"oruvane.node.local-observation.v1","hostLabel":"',
    b'","runId":"',
    b'","sequence":',
    b',"linuxUptimeSeconds":',
    b',"memoryTotalKiB":',
    b',"memoryAvailableKiB":',
    b',"source":"native-procfs","scope":"linux-vm","enrollment":"unregistered","signed":false,'
    b'"cellRuntime":false,"peerCount":null,"cellCount":null,"economicState":"unconnected"}\n',
]
# A document with every variable field captured: label, run, sequence, uptime, total, available.
DOC_RE = re.compile(
    re.escape(PIECES[0]) + rb"([a-z0-9-]{1,64})" + re.escape(PIECES[1]) + rb"([a-z0-9-]{1,64})"
    + re.escape(PIECES[2]) + rb"([1-9][0-9]*)" + re.escape(PIECES[3]) + rb"(0|[1-9][0-9]*|null)"
    + re.escape(PIECES[4]) + rb"(0|[1-9][0-9]*|null)" + re.escape(PIECES[5])
    + rb"(0|[1-9][0-9]*|null)" + re.escape(PIECES[6]) + rb"\Z")


def document(label, run, seq, uptime, total, avail):
    fields = [label, run, str(seq), uptime, total, avail]
    return b"".join(p + f.encode() for p, f in zip(PIECES, fields)) + PIECES[-1]


def grants(out_dir, **changes):
    """The unit's ZEVO_* settings with out_dir as the output directory; changes set
    settings (None removes one)."""
    env = zevo.deployed(unitenv.settings(UNIT, paths={UNIT_OUTPUT: out_dir}))
    env.update(changes)
    return env


def request_words():
    """The filesystem request words, as the application contract lists them."""
    with open(os.path.join(zevo.SOURCE, "runtime", "contract", "words.h")) as f:
        return re.findall(r'"([A-Z]+_SEP)"', f.read())


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def mem_total():
    """MemTotal of the real /proc/meminfo, as the document carries it."""
    return str(int(re.search(r"MemTotal:\s+(\d+)", read_text("/proc/meminfo")).group(1)))


def uptime():
    return int(float(read_text("/proc/uptime").split()[0]))


def schema_validator():
    import jsonschema
    with open(os.path.join(zevo.SOURCE, "schema", "observation.schema.json"), encoding="utf-8") as f:
        return jsonschema.Draft202012Validator(json.load(f))


def listening():
    """True when some socket listens on 127.0.0.1:18716 (probing by connecting would
    trigger an observation)."""
    want = "0100007F:%04X" % PORT
    with open("/proc/net/tcp") as f:
        return any(line.split()[1] == want and line.split()[3] == "0A" for line in f.readlines()[1:])


def trigger(timeout=10):
    """One trigger connection; returns every byte the program sent before closing."""
    return exchange.exchange(PORT, timeout=timeout)


# ---- private mount namespace with crafted /proc files -------------------------------------
_libc = ctypes.CDLL(None, use_errno=True)
_CLONE_NEWNS, _MS_BIND, _MS_REC, _MS_PRIVATE = 0x00020000, 0x1000, 0x4000, 0x40000


def _check(rc, what):
    if rc != 0:
        e = ctypes.get_errno()
        raise OSError(e, "%s: %s" % (what, os.strerror(e)))


def over_proc(meminfo_file, uptime_file):
    """preexec_fn: a private mount namespace in which the two files replace /proc's."""
    def setup():
        _check(_libc.unshare(_CLONE_NEWNS), "unshare")
        _check(_libc.mount(None, b"/", None, _MS_REC | _MS_PRIVATE, None), "mount private")
        _check(_libc.mount(meminfo_file.encode(), b"/proc/meminfo", None, _MS_BIND, None), "bind meminfo")
        _check(_libc.mount(uptime_file.encode(), b"/proc/uptime", None, _MS_BIND, None), "bind uptime")
    return setup


class HostwatchTest(zevo.ZevoTest):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="hostwatch-")
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.out)
        self.obs = os.path.join(self.out, "observation.json")
        self.procs = []
        self.assertFalse(listening(), "something already listens on %s" % ENDPOINT)

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, args, env, stdout=None, **kw):
        """Starts hostwatch; its standard output goes to a file (unless the caller gives
        another), so that a long run never blocks on a full pipe."""
        if stdout is None:
            self.stdout = stdout = open(os.path.join(self.dir, "stdout"), "w+b")
            self.addCleanup(self.stdout.close)
        p = subprocess.Popen(zevo.command("hostwatch", args), env=zevo.environment(env),
                             stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE, **kw)
        self.procs.append(p)
        return p

    def wait_for(self, what, cond, p, timeout):
        end = time.monotonic() + timeout
        while not cond():
            if p.poll() is not None:
                self.fail("hostwatch ended while waiting for %s: %r" % (what, self.finish(p)))
            if time.monotonic() > end:
                self.fail("no %s within %s s" % (what, timeout))
            time.sleep(0.005)

    def observation(self, p, seq, timeout=10, path=None, or_later=False):
        """Waits until observation.json (or path) holds the document with sequence `seq`
        (or a later one); returns its bytes."""
        got = [b""]

        def ready():
            try:
                with open(path or self.obs, "rb") as f:
                    got[0] = f.read()
            except FileNotFoundError:
                return False
            m = re.search(rb'"sequence":([0-9]+),', got[0])
            if not got[0].endswith(b"}\n") or not m:
                return False
            return int(m.group(1)) >= seq if or_later else int(m.group(1)) == seq
        self.wait_for("observation %d" % seq, ready, p, timeout)
        return got[0]

    def finish(self, p, timeout=60):
        _, err = p.communicate(timeout=timeout)
        self.stdout.seek(0)
        return zevo.Result(p.returncode, self.stdout.read(), err)

    # ---- refusals -----------------------------------------------------------------------------

    def test_refusals_touch_nothing(self):
        out = self.out
        cases = [
            ("label upper case", ["Local", RUN, out]),
            ("label dot", ["node.local", RUN, out]),
            ("label underscore", ["node_1", RUN, out]),
            ("label double quote", ['bad"label', RUN, out]),
            ("label space", ["a b", RUN, out]),
            ("label non-ascii", ["caf\u00e9", RUN, out]),
            ("label 65 bytes", ["a" * 65, RUN, out]),
            ("label empty", ["", RUN, out]),
            ("run id upper case", [LABEL, "Run-1", out]),
            ("run id slash", [LABEL, "run/1", out]),
            ("run id 65 bytes", [LABEL, "r" * 65, out]),
            ("run id empty", [LABEL, "", out]),
            ("output empty", [LABEL, RUN, ""]),
            ("no arguments", []),
            ("one argument", [LABEL]),
            ("two arguments", [LABEL, RUN]),
        ]
        # An output directory holding a request word would turn the replace request into
        # something else (here: an append to the file "log").
        log = os.path.join(out, "log")
        cases += [("output with " + w, [LABEL, RUN, log + w]) for w in request_words()]
        cases += [("output with a word inside", [LABEL, RUN, out + "/x" + "WRITE_SEP" + "y"])]
        with open(log, "wb") as f:
            f.write(b"kept")
        # With every grant in place and the trigger port taken by the test: a listen attempt
        # would end in net/listen-failed (126), a write would leave observation.json behind.
        # With only wires 37 and 38 allowed: any read, write or listen would be a trap (120).
        held = socket.socket()
        held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        held.bind(("127.0.0.1", PORT))
        held.listen(1)
        try:
            for allow in ("35,37,38,43,44,47", "37,38"):
                for name, args in cases:
                    with self.subTest(case=name, allow=allow):
                        r = zevo.run("hostwatch", args, env=grants(out, ZEVO_ALLOW=allow))
                        self.assertRun(r, status=2, out=REFUSAL, err=b"")
                        self.assertEqual(os.listdir(out), ["log"])
                        self.assertEqual(read_text(log), "kept")
        finally:
            held.close()
        self.assertFalse(listening())

    # ---- the document -----------------------------------------------------------------------

    def test_real_proc_triggers_and_timeout(self):
        """Real /proc: first observation at once, each trigger is closed without a byte and
        brings the next observation, and with no trigger the next one comes after 15 s."""
        validator = schema_validator()
        up_before = uptime()
        label, run = "n" * 64, "0" * 64  # tokens at their longest
        p = self.start([label, run, self.out], grants(self.out))
        first = self.observation(p, 1)
        up_after = uptime()
        m = DOC_RE.match(first)
        self.assertIsNotNone(m, first)
        self.assertEqual(m.group(1, 2, 3), (label.encode(), run.encode(), b"1"))
        self.assertTrue(up_before <= int(m.group(4)) <= up_after, (up_before, m.group(4), up_after))
        self.assertEqual(m.group(5).decode(), mem_total())
        self.assertRegex(m.group(6).decode(), r"^[0-9]+$")
        self.assertEqual(list(validator.iter_errors(json.loads(first))), [])
        self.assertTrue(listening())

        for seq in range(2, 6):
            t0 = time.monotonic()
            self.assertEqual(trigger(), b"", "a trigger connection received bytes")
            doc = self.observation(p, seq, timeout=10)
            self.assertLess(time.monotonic() - t0, 10, "triggered observation %d came late" % seq)
            self.assertEqual(DOC_RE.match(doc).group(3), str(seq).encode())

        t0 = time.monotonic()
        self.observation(p, 6, timeout=25)
        waited = time.monotonic() - t0
        self.assertGreater(waited, 13.5, "observation 6 came after %.1f s without a trigger" % waited)
        p.kill()
        self.finish(p)

    @unittest.skipUnless(os.geteuid() == 0, "bind mounts over /proc need root")
    def test_crafted_proc_files(self):
        cases = [
            # name, meminfo, uptime, (uptime, total, available)
            ("typical", b"MemTotal:  8192 kB\nMemFree: 1 kB\nMemAvailable: 2048 kB\n", b"123.45 99.0\n",
             ("123", "8192", "2048")),
            ("no MemAvailable line", b"MemTotal:       16384 kB\nMemFree:         4096 kB\n", b"5.00 9.00\n",
             ("5", "16384", "null")),
            ("uptime after spaces and tabs", b"MemTotal: 1 kB\nMemAvailable: 1 kB\n", b" \t  77.5 1.0\n",
             ("77", "1", "1")),
            ("uptime starting with a letter", b"MemTotal: 1 kB\nMemAvailable: 1 kB\n", b"x123.4 5.0\n",
             ("null", "1", "1")),
            ("two tabs and leading zeros", b"MemTotal:\t\t0008192 kB\nMemAvailable:\t000 kB\n", b"0000.5 0\n",
             ("0", "8192", "0")),
            ("key without digits", b"MemTotal: kB\nMemAvailable:\n", b".5 1\n", ("null", "null", "null")),
            ("first occurrence anywhere", b"HugeMemTotal: 7 kB\nMemTotal: 9 kB\nxMemAvailable:3\n", b"1\n",
             ("1", "7", "3")),
            ("no line feed, unconverted digits", b"MemAvailable: 18446744073709551616999", b"98765432109876543210",
             ("98765432109876543210", "null", "18446744073709551616999")),
            ("empty files", b"", b"", ("null", "null", "null")),
            ("non-ascii text around", "Mém: é\nMemTotal:\u00a0 5\nMemAvailable: 6é\n".encode(), "\u00e9 1".encode(),
             ("null", "null", "6")),
        ]
        validator = schema_validator()
        files = os.path.join(self.dir, "files")
        os.mkdir(files)
        for name, meminfo, uptime, fields in cases:
            with self.subTest(case=name):
                mi, up = os.path.join(files, "meminfo"), os.path.join(files, "uptime")
                for path, data in ((mi, meminfo), (up, uptime)):
                    with open(path, "wb") as f:
                        f.write(data)
                if os.path.exists(self.obs):
                    os.unlink(self.obs)
                p = self.start([LABEL, RUN, self.out], grants(self.out), preexec_fn=over_proc(mi, up))
                doc = self.observation(p, 1)
                self.assertEqual(doc, document(LABEL, RUN, 1, *fields))
                self.assertEqual(list(validator.iter_errors(json.loads(doc))), [])
                p.kill()
                self.finish(p)

        # A /proc file that is not UTF-8 text stops the program before anything is written.
        with open(os.path.join(files, "meminfo"), "wb") as f:
            f.write(b"MemTotal: \xff 1 kB\n")
        os.unlink(self.obs)
        p = self.start([LABEL, RUN, self.out], grants(self.out),
                       preexec_fn=over_proc(os.path.join(files, "meminfo"), os.path.join(files, "uptime")))
        r = self.finish(p, timeout=30)
        self.assertRun(r, status=120, out=b"", err_lines=[zevo.trap_line("ILL")])
        self.assertFalse(os.path.exists(self.obs))

    def test_grant_failures(self):
        """No retry: a missing grant ends the run with the runtime's trap."""
        cases = [
            ("listen not granted", dict(ZEVO_CAP_RESOURCES_43=None), 126,
             ["ZEVO_TRAP {:kind :capability :capability :net/listen :reason :net/address-not-granted}"]),
            ("/proc not granted", dict(ZEVO_CAP_RESOURCES_35=self.out), 120, [zevo.trap_line("ILL")]),
            ("uptime not granted", dict(ZEVO_CAP_RESOURCES_35="/proc/meminfo:" + self.out), 120,
             [zevo.trap_line("ILL")]),
            ("output not granted", dict(ZEVO_CAP_RESOURCES_35="/proc/meminfo:/proc/uptime"), 120,
             [zevo.trap_line("ILL")]),
        ]
        for name, kw, status, err in cases:
            with self.subTest(case=name):
                r = zevo.run("hostwatch", [LABEL, RUN, self.out], env=grants(self.out, **kw), timeout=30)
                self.assertRun(r, status=status, out=b"", err_lines=err)
                self.assertEqual(os.listdir(self.out), [])

    # ---- least privilege -------------------------------------------------------------------

    def test_the_units_grant_reaches_two_proc_files_only(self):
        """Through the unit's filesystem grant: /proc/meminfo and /proc/uptime are read, the
        output directory is written, and nothing else of /proc is reachable."""
        env = {"ZEVO_ALLOW": "35,37,38",
               "ZEVO_CAP_RESOURCES_35": grants(self.out)["ZEVO_CAP_RESOURCES_35"],
               "HOSTWATCH_TEST_SECRET": "not-for-readers"}
        steps = ["s", "/proc/meminfo", "s", "/proc/uptime", "s", self.obs + "WRITE_SEPdoc"]
        others = ["/proc/self/environ", "/proc/self/status", "/proc/1/environ", "/proc/self/cmdline",
                  "/proc/self/mem", "/proc/sys/kernel/hostname", "/proc", "/proc/meminfo/..",
                  "/proc/self/root/proc/meminfo", "/proc/self/fd/0", "/proc/thread-self/environ"]
        for path in others:
            steps += ["s", path + "EXISTS_SEP"]
        r = zevo.run("zevo-fsapp", steps, env=env)
        self.assertRun(r, status=0, err=b"")
        replies = zevo.parse_replies(r.out)
        self.assertIn(b"MemTotal:", replies[0])
        self.assertRegex(replies[1], rb"^[0-9]+\.[0-9]+ ")
        self.assertEqual(replies[2:], [b"doc"] + [b"0"] * len(others))
        for path in others[:3] + ["/proc/meminfoWRITE_SEPx", "/proc/uptimeAPPEND_SEPx"]:
            with self.subTest(path=path):
                r = zevo.run("zevo-fsapp", ["s", path], env=env)
                self.assertRun(r, status=120, out=b"", err_lines=[zevo.trap_line("ILL")])
                self.assertNotIn(b"not-for-readers", r.out)

    # ---- whole documents, prompt output, stops, a full filesystem ---------------------------

    class Flood(threading.Thread):
        """Trigger connections one after another in the background, until `count` are
        made or the program is gone; `made` counts them."""

        def __init__(self, count):
            super().__init__(daemon=True)
            self.count, self.made = count, 0
            self.start()

        def run(self):
            for _ in range(self.count):
                try:
                    trigger()
                except OSError:
                    return
                self.made += 1

    def test_readers_never_see_a_partial_document(self):
        """A reader racing a trigger flood finds a whole document at every read."""
        p = self.start([LABEL, RUN, self.out], grants(self.out))
        self.observation(p, 1)
        flood = self.Flood(300)
        reads, bad = 0, []
        while flood.is_alive() or reads < 2000:
            with open(self.obs, "rb") as f:
                doc = f.read()
            reads += 1
            if not DOC_RE.match(doc):
                bad.append(doc)
        self.assertEqual(flood.made, 300)
        self.assertEqual((len(bad), bad[:3]), (0, []), "%d of %d reads" % (len(bad), reads))
        self.observation(p, 301)
        self.assertEqual(os.listdir(self.out), ["observation.json"])
        p.kill()
        self.finish(p)

    def test_printed_documents_arrive_as_they_are_taken(self):
        """Each document can be read from standard output while the program waits."""
        r, w = os.pipe()
        p = self.start([LABEL, RUN, self.out], grants(self.out), stdout=w)
        os.close(w)
        got = b""
        try:
            for seq in range(1, 6):
                while not got.endswith(b"\n"):
                    ready, _, _ = select.select([r], [], [], 30)
                    self.assertTrue(ready, "no document %d on standard output" % seq)
                    chunk = os.read(r, 65536)
                    self.assertTrue(chunk, "standard output closed")
                    got += chunk
                m = DOC_RE.match(got)
                self.assertIsNotNone(m, got)
                self.assertEqual(m.group(3), str(seq).encode())
                self.assertIsNone(p.poll(), "the program ended")
                got = b""
                if seq < 5:
                    trigger()
        finally:
            p.kill()
            p.wait()
            os.close(r)

    def test_a_stop_loses_no_printed_document(self):
        """SIGTERM in the middle of a trigger flood: the program ends by the signal, and
        standard output holds every document it printed, whole, in order: at least every
        document before the last one written to observation.json."""
        p = self.start([LABEL, RUN, self.out], grants(self.out))
        self.observation(p, 1)
        flood = self.Flood(1000)
        self.observation(p, 100, timeout=120, or_later=True)
        p.send_signal(signal.SIGTERM)
        r = self.finish(p)
        flood.join(60)
        self.assertEqual((r.status, r.err), (-signal.SIGTERM, b""), r)
        with open(self.obs, "rb") as f:
            last = int(DOC_RE.match(f.read()).group(3))
        lines = r.out.splitlines(keepends=True)
        self.assertIn(len(lines), (last - 1, last), r.out[-1000:])
        for seq, line in enumerate(lines, 1):
            m = DOC_RE.match(line)
            self.assertIsNotNone(m, line)
            self.assertEqual(m.group(3), str(seq).encode())

    def test_stops_during_trigger_bursts_leave_no_temporary_file(self):
        """A stop (SIGTERM, SIGINT) at any moment of a burst of observations never leaves a
        replace's temporary file beside observation.json; what a SIGKILL left is removed by
        the next run's first observation."""
        stops = [signal.SIGTERM, signal.SIGINT] * 3
        for i, sig in enumerate(stops):
            with self.subTest(stop=i, signal=sig.name):
                p = self.start([LABEL, RUN, self.out], grants(self.out))
                self.observation(p, 1)
                flood = self.Flood(400)
                time.sleep(0.05 + 0.07 * i)
                p.send_signal(sig)
                r = self.finish(p)
                flood.join(60)
                self.assertEqual(r.status, -sig, r)
                self.assertEqual(os.listdir(self.out), ["observation.json"])
        with open(os.path.join(self.out, ".zevo-tmp-00000000deadbeef"), "wb") as f:
            f.write(b"left by a SIGKILL")
        p = self.start([LABEL, RUN, self.out], grants(self.out))
        self.observation(p, 1)
        p.send_signal(signal.SIGTERM)
        self.finish(p)
        self.assertEqual(os.listdir(self.out), ["observation.json"])

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small filesystem needs root")
    def test_a_full_filesystem_keeps_the_previous_document(self):
        """The output directory is a filesystem of one page: the first document fits, the
        second cannot be written. The program ends with the plain trap, observation.json
        keeps the first document and no temporary file is left."""
        fs = zevo.SmallFilesystem(self.out, "4k")
        self.addCleanup(fs.close)
        p = self.start([LABEL, RUN, self.out], grants(self.out), preexec_fn=fs.enter)
        first = self.observation(p, 1, path=fs.view(self.obs))
        trigger()
        r = self.finish(p)
        self.assertRun(r, status=120, out=first, err_lines=[zevo.trap_line("ILL")])
        with open(fs.view(self.obs), "rb") as f:
            self.assertEqual(f.read(), first)
        self.assertEqual(os.listdir(fs.view(self.out)), ["observation.json"])

    # ---- a full run ---------------------------------------------------------------------------

    def test_full_run_of_2000(self):
        """1999 triggers: 2000 observations, printed and written in order, then status 0 at once;
        memory stays flat (every observation's values are released)."""
        validator = schema_validator()
        p = self.start([LABEL, RUN, self.out], grants(self.out, ZEVO_ARENA_USE=""))
        self.observation(p, 1)
        received = b""
        for _ in range(1999):
            received += trigger()
        t_last = time.monotonic()
        r = self.finish(p, timeout=60)
        ended = time.monotonic() - t_last
        self.assertEqual(received, b"", "trigger connections received bytes")
        self.assertEqual(r.status, 0, r)
        self.assertLess(ended, 10, "no prompt end after observation 2000")

        lines = r.out.splitlines(keepends=True)
        self.assertEqual(len(lines), 2000)
        total = mem_total().encode()
        last_uptime = 0
        for seq, line in enumerate(lines, 1):
            m = DOC_RE.match(line)
            self.assertIsNotNone(m, line)
            self.assertEqual(m.group(1, 2, 3, 5), (LABEL.encode(), RUN.encode(), str(seq).encode(), total))
            self.assertGreaterEqual(int(m.group(4)), last_uptime)
            last_uptime = int(m.group(4))
            errors = list(validator.iter_errors(json.loads(line)))
            self.assertEqual(errors, [], line)
        with open(self.obs, "rb") as f:
            self.assertEqual(f.read(), lines[-1])
        self.assertEqual(os.listdir(self.out), ["observation.json"])

        usage = [l for l in r.err_lines if l.startswith("ZEVO_ARENA_USE {")]
        self.assertEqual(len(usage), 1, r.err)
        self.assertEqual(len(r.err_lines), 1, r.err)
        counters = dict(re.findall(r":([a-z-]+) (\d+)", usage[0]))
        self.assertEqual(counters["scope-releases"], "2000")
        # What outlives the observations: arguments, samples, listener, request head.
        self.assertLess(int(counters["string-pool-bytes"]), 1024, usage[0])
        self.assertLess(int(counters["pairs"]), 100, usage[0])
        self.assertFalse(listening())


if __name__ == "__main__":
    zevo.main()
