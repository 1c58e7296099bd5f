"""Filesystem capability (wire 35): granted roots, confinement, request forms.

zevo-fsapp runs the requests given on its command line ("s REQUEST" string
form, "b REQUEST" byte-vector form, "p -" pause) and prints each reply as
"<length>:<bytes>\\n" (byte form: "<count>:<hex>\\n"). Every test works on
real files, directories, symbolic links and FIFOs in a fresh temporary
directory.
"""
import os
import select
import shutil
import stat
import subprocess
import tempfile
import threading
import unittest

import zevo

APP = "zevo-fsapp"
TRAP = zevo.trap_line("ILL")
SECRET = b"SECRET-OUTSIDE"


parse_replies = zevo.parse_replies


class FsTest(zevo.ZevoTest):
    # A policy around the program ({call: errno}, see WithoutOpenat2 below).
    policy = None

    def setUp(self):
        self.tmp = os.path.realpath(tempfile.mkdtemp(prefix="zevo-fs-"))
        self.addCleanup(shutil.rmtree, self.tmp, True)
        t = self.tmp
        self.site = os.path.join(t, "site")
        os.makedirs(os.path.join(self.site, "sub"))
        os.makedirs(os.path.join(t, "outside"))
        os.makedirs(os.path.join(t, "sitex"))
        self.write("site/a.txt", b"alpha")
        self.write("site/sub/b.txt", b"beta")
        self.write("outside/secret", SECRET)
        self.write("sitex/c.txt", SECRET)
        os.symlink(os.path.join(t, "outside", "secret"), os.path.join(self.site, "link_out"))
        os.symlink("a.txt", os.path.join(self.site, "link_in"))
        os.symlink("sub", os.path.join(self.site, "dirlink"))
        os.symlink("../outside", os.path.join(self.site, "updir"))
        os.symlink(os.path.join(self.site, "sub"), os.path.join(self.site, "abslink"))
        os.symlink("site", os.path.join(t, "sitelink"))

    def write(self, rel, data, mode=None):
        p = os.path.join(self.tmp, rel)
        with open(p, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def read(self, rel):
        with open(os.path.join(self.tmp, rel), "rb") as f:
            return f.read()

    def run_app(self, steps, roots=None, cwd=None, env=None, preexec_fn=None, **kw):
        e = dict(env or {})
        if roots is not None:
            e["ZEVO_CAP_RESOURCES_35"] = roots
        return zevo.run(APP, steps, env=e, cwd=cwd or self.site,
                        preexec_fn=zevo.with_policy(self.policy, preexec_fn), **kw)

    def requests(self, reqs, roots=None, **kw):
        """Runs string-form requests; returns (Result, replies)."""
        steps = []
        for r in reqs:
            steps += ["s", r]
        r = self.run_app(steps, roots=self.site if roots is None else roots, **kw)
        return r, parse_replies(r.out)

    def assertReplies(self, reqs, want, roots=None, status=0, **kw):
        r, got = self.requests(reqs, roots=roots, **kw)
        self.assertEqual(got, want, r)
        self.assertEqual(r.status, status, r)
        if status == 120:
            self.assertEqual(r.err_lines, [TRAP], r)
        else:
            self.assertEqual(r.err, b"", r)
        self.assertNotIn(SECRET, r.out)
        return r

    def assertTraps(self, req, roots=None, **kw):
        """The request ends the run with a plain trap after a marker read."""
        self.assertReplies([self.site + "/a.txt", req], [b"alpha"], roots=roots, status=120, **kw)


class Confinement(FsTest):
    def test_escape_table(self):
        S, T = self.site, self.tmp
        # request, what a read gives (bytes) or None for a trap; cwd is the root.
        cases = [
            (S + "/a.txt", b"alpha"),
            (S + "//a.txt", b"alpha"),
            (S + "/./sub//b.txt", b"beta"),
            (S + "/sub/../a.txt", b"alpha"),
            (S + "/a.txt/", b"alpha"),                  # text rules drop the trailing slash
            (S + "/sub/../../site/a.txt", b"alpha"),    # leaves and re-enters lexically
            ("a.txt", b"alpha"),                        # relative to the captured cwd
            ("sub/../a.txt", b"alpha"),
            ("../site/sub/b.txt", b"beta"),
            (S + "/dirlink/b.txt", b"beta"),            # a link that stays inside
            (S + "/../outside/secret", None),
            ("../outside/secret", None),
            ("../../../../../../.." + T + "/outside/secret", None),
            (T + "/site/../outside/secret", None),
            (T + "/sitex/c.txt", None),                 # look-alike prefix
            (S + "x/c.txt", None),
            (T + "/outside/secret", None),
            (S + "/link_out", None),                    # last component: link out
            (S + "/link_in", None),                     # last component: link inside
            (S + "/updir/secret", None),                # relative link leaving the root
            (S + "/abslink/b.txt", None),               # absolute link, even into the root
            (S + "/sub", None),                         # a directory cannot be read
            (S, None),
            (S + "/missing", None),
            ("/", None),
            ("/etc/hostname", None),
            ("", None),
        ]
        for req, want in cases:
            with self.subTest(req=req[-60:]):
                if want is None:
                    self.assertTraps(req)
                else:
                    self.assertReplies([req], [want])

    def test_existence_never_traps(self):
        S, T = self.site, self.tmp
        cases = [
            (S + "/a.txt", b"1"), ("a.txt", b"1"), (S + "/sub", b"1"), (S, b"1"), (S + "/", b"1"),
            (S + "/dirlink", b"0"), (S + "/link_in", b"0"), (S + "/link_out", b"0"),
            (S + "/updir/secret", b"0"), (S + "/missing", b"0"), (T + "/outside/secret", b"0"),
            (S + "x/c.txt", b"0"), ("", b"0"), ("/", b"0"), ("x" * 4096, b"0"),
        ]
        reqs = [req + "EXISTS_SEP" for req, _ in cases]
        self.assertReplies(reqs, [want for _, want in cases])

    def test_no_roots(self):
        for roots in [None, ""]:
            with self.subTest(roots=roots):
                env = {} if roots is None else {"ZEVO_CAP_RESOURCES_35": roots}
                r = zevo.run(APP, ["s", self.site + "/a.txtEXISTS_SEP", "s", "a.txt"],
                             env=env, cwd=self.site, preexec_fn=zevo.with_policy(self.policy))
                self.assertRun(r, status=120, out="1:0\n", err_lines=[TRAP])

    def test_root_items(self):
        S, T = self.site, self.tmp
        good = [S, S + "/", T + "//site/.", T + "/outside/../site"]
        for item in good:
            with self.subTest(item=item):
                self.assertReplies([S + "/a.txt"], [b"alpha"], roots=item)
        # Bad items are skipped; the items around them are still used.
        mixed = ":".join(["site", "", T + "/missing", T + "/site/a.txt", S, ""])
        self.assertReplies([S + "/a.txt"], [b"alpha"], roots=mixed)
        for item in ["site", T + "/missing", S + "/link_in", "::", "/" + "x" * 4095]:
            with self.subTest(bad=item):
                self.assertReplies([S + "/a.txtEXISTS_SEP"], [b"0"], roots=item)

    def test_root_through_a_link_keeps_its_own_text(self):
        T = self.tmp
        self.assertReplies([T + "/sitelink/a.txt", T + "/site/a.txtEXISTS_SEP"],
                           [b"alpha", b"0"], roots=T + "/sitelink")

    def test_sixteen_roots(self):
        dirs = []
        for i in range(17):
            d = os.path.join(self.tmp, "r%02d" % i)
            os.mkdir(d)
            self.write("r%02d/f" % i, b"%d" % i)
            dirs.append(d)
        reqs = [d + "/fEXISTS_SEP" for d in dirs]
        self.assertReplies(reqs, [b"1"] * 16 + [b"0"], roots=":".join(dirs))

    def test_first_match_with_overlapping_roots(self):
        S, T = self.site, self.tmp
        # Opened beneath the parent, the link ../outside stays inside it.
        self.assertReplies([S + "/updir/secretEXISTS_SEP"], [b"1"], roots=T + ":" + S)
        self.assertReplies([S + "/updir/secretEXISTS_SEP"], [b"0"], roots=S + ":" + T)

    def test_root_directory(self):
        r, got = self.requests([self.site + "/a.txt", "/", "/EXISTS_SEP"], roots="/")
        self.assertEqual(r.status, 120, r)  # "/" itself is a directory: the read fails
        self.assertEqual(got, [b"alpha"])
        self.assertReplies(["/EXISTS_SEP", "/proc/self/status" + "EXISTS_SEP"], [b"1", b"1"],
                           roots="/")

    def test_magic_links(self):
        cwd_file = "/proc/self/cwd/a.txt"
        # Reachable through plain paths, refused through a magic link, even
        # when the whole tree is granted.
        for roots in ["/", "/proc:" + self.site]:
            with self.subTest(roots=roots):
                reqs = ["/proc/self/root" + self.site + "/a.txtEXISTS_SEP",
                        cwd_file + "EXISTS_SEP",
                        "/proc/self/fd/0EXISTS_SEP",
                        "/proc/self/exeEXISTS_SEP",
                        self.site + "/a.txtEXISTS_SEP"]
                self.assertReplies(reqs, [b"0", b"0", b"0", b"0", b"1"], roots=roots)
                self.assertTraps(cwd_file, roots=roots)
                self.assertTraps("/proc/self/root/etc/hostname", roots=roots)
        r, got = self.requests(["/proc/self/status"], roots="/proc")
        self.assertEqual(r.status, 0, r)
        self.assertIn(b"Pid:", got[0])

    def test_length_limits(self):
        # A file whose canonical path is exactly 4095 bytes.
        base = self.site
        parts = []
        cur = base
        while len(cur) + 1 + 200 < 4095 - 100:
            cur = os.path.join(cur, "d" * 200)
            parts.append(cur)
        os.makedirs(cur)
        name = "f" * (4095 - len(cur) - 1)
        path = os.path.join(cur, name)
        self.assertEqual(len(path), 4095)
        with open(path, "wb") as f:
            f.write(b"deep")
        doubled = path.replace("/site/", "/site//", 1)
        self.assertEqual(len(doubled), 4096)
        self.assertReplies([path, path + "EXISTS_SEP", doubled + "EXISTS_SEP"],
                           [b"deep", b"1", b"0"])
        self.assertTraps(doubled)
        # Relative to a working directory of almost 4095 bytes.
        self.assertReplies([name, name + "EXISTS_SEP", name + "xEXISTS_SEP"],
                           [b"deep", b"1", b"0"], cwd=cur)
        # Joins of 4096 bytes or more are refused even though the file exists
        # under a shorter name.
        self.assertReplies([name + "/../" + name + "EXISTS_SEP"], [b"1"], cwd=cur)
        self.assertReplies(["../" + os.path.basename(cur) + "/" + name + "EXISTS_SEP"],
                           [b"1"], cwd=cur)

    def test_fifo_never_blocks(self):
        fifo = os.path.join(self.site, "fifo")
        os.mkfifo(fifo)
        # No writer: opening does not wait, the read sees end of file.
        self.assertReplies([fifo, fifo + "EXISTS_SEP"], [b"", b"1"], timeout=20)
        # No reader: a replace or append cannot open it (and does not wait).
        for req in [fifo + "WRITE_SEPx", fifo + "APPEND_SEPx"]:
            with self.subTest(req=req):
                self.assertTraps(req, timeout=20)
        # A writer that keeps it open: the read takes what is there now.
        w = os.open(fifo, os.O_RDWR)
        try:
            os.write(w, b"queued")
            self.assertReplies([fifo, fifo], [b"queued", b""], timeout=20)
        finally:
            os.close(w)


class RequestForms(FsTest):
    def test_replace_and_append(self):
        S = self.site
        reqs = [
            "out.txtWRITE_SEPhello",
            "out.txt",
            "out.txtWRITE_SEP",
            "out.txt",
            "out.txtWRITE_SEPaAPPEND_SEPb",
            "logAPPEND_SEPaWRITE_SEPb",   # the append word comes first
            "out.txtAPPEND_SEP!",
            "out.txtAPPEND_SEP",
            S + "/out.txt",
            "aWRITE_SEPSTAT_SEP",
            "a",
        ]
        self.write("site/log", b"")
        self.assertReplies(reqs, [b"hello", b"hello", b"", b"", b"aAPPEND_SEPb", b"aWRITE_SEPb",
                                  b"!", b"", b"aAPPEND_SEPb!", b"STAT_SEP", b"STAT_SEP"])
        self.assertEqual(self.read("site/log"), b"aWRITE_SEPb")

    def test_refused_requests_leave_files_alone(self):
        self.write("site/keep", b"kept")
        for req in ["keepWRITE_SEPaWRITE_SEPb", "keepAPPEND_SEPaAPPEND_SEPb",
                    "keepAPPEND_SEPxAPPEND_SEPyWRITE_SEPz", "newAPPEND_SEPx",
                    "a/STAT_SEP", "link_inWRITE_SEPx", "link_inAPPEND_SEPx",
                    "missing/dir/fWRITE_SEPx", "../outside/secretWRITE_SEPx",
                    "updir/newWRITE_SEPx", "subWRITE_SEPx", "WRITE_SEPx", ""]:
            with self.subTest(req=req):
                self.assertTraps(req)
        self.assertEqual(self.read("site/keep"), b"kept")
        self.assertEqual(self.read("site/a.txt"), b"alpha")
        self.assertEqual(self.read("outside/secret"), SECRET)
        self.assertFalse(os.path.exists(os.path.join(self.site, "new")))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "outside", "new")))

    def test_reserved_words(self):
        words = ["RANGE_SEP", "STAT_SEP", "MTIME_SEP", "CHMOD_SEP", "MKDIR_SEP", "UNLINK_SEP",
                 "RMDIR_SEP", "RENAME_SEP", "FSYNC_SEP", "MKTEMP_SEP", "NOFOLLOW_SEP",
                 "OWNER_SEP"]
        for w in words:
            with self.subTest(word=w):
                self.assertTraps("a.txt" + w)
        # Behind an operation word they are plain data or ignored.
        reqs = ["a.txtEXISTS_SEP" + "".join(words), "fWRITE_SEP" + "".join(words)]
        self.assertReplies(reqs, [b"1", "".join(words).encode()])

    def test_replace_mode_follows_umask(self):
        self.write("site/existing", b"old", mode=0o600)
        for umask, want in [(0o022, 0o644), (0o027, 0o640), (0o000, 0o644), (0o277, 0o400)]:
            with self.subTest(umask=oct(umask)):
                name = "new%o" % umask
                self.assertReplies([name + "WRITE_SEPx", "existingWRITE_SEPnew"], [b"x", b"new"],
                                   preexec_fn=lambda u=umask: os.umask(u))
                st = os.stat(os.path.join(self.site, name))
                self.assertEqual(stat.S_IMODE(st.st_mode), want)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.site, "existing")).st_mode),
                                 0o600)

    def test_append_never_creates(self):
        self.assertTraps("fresh.logAPPEND_SEPx")
        self.assertFalse(os.path.exists(os.path.join(self.site, "fresh.log")))
        self.assertReplies(["fresh.logWRITE_SEP1", "fresh.logAPPEND_SEP2", "fresh.log"],
                           [b"1", b"2", b"12"])

    def test_large_file_round_trip(self):
        data = bytes(range(32, 127)) * 40000  # 3.8 MB over several 1 MiB reads
        self.write("site/big", data)
        r, got = self.requests(["big"])
        self.assertEqual(r.status, 0)
        self.assertEqual(got, [data])

    def test_file_as_large_as_the_pool_is_a_budget_trap(self):
        # A sparse file of 2^28 bytes: the pool (2^28 bytes, some already
        # used) cannot take it; no truncated string comes back.
        with open(os.path.join(self.site, "huge"), "wb") as f:
            f.truncate(1 << 28)
        r, got = self.requests(["hugeEXISTS_SEP", "huge"])
        self.assertEqual(got, [b"1"])
        self.assertRun(r, status=120, err_lines=[
            TRAP, "ZEVO_TRAP {:kind :budget :reason :budget/bytes :arena :string-pool}"])


class AtomicReplace(FsTest):
    """A replace writes a new file beside the target and renames it over it."""

    def temporaries(self, d):
        return [n for n in os.listdir(d) if n.startswith(".zevo-tmp-")]

    def test_the_target_is_a_new_file_with_the_old_mode(self):
        self.write("site/doc", b"old", mode=0o640)
        os.link(os.path.join(self.site, "doc"), os.path.join(self.site, "doc.link"))
        before = os.stat(os.path.join(self.site, "doc")).st_ino
        self.assertReplies(["docWRITE_SEPnew", "sub/fresh.txtWRITE_SEPx", "sub/fresh.txtWRITE_SEPy",
                            "doc"], [b"new", b"x", b"y", b"new"])
        st = os.stat(os.path.join(self.site, "doc"))
        self.assertNotEqual(st.st_ino, before)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
        # Another name of the old file keeps the old bytes.
        self.assertEqual(self.read("site/doc.link"), b"old")
        self.assertEqual(self.read("site/sub/fresh.txt"), b"y")
        for d in (self.site, os.path.join(self.site, "sub")):
            self.assertEqual(self.temporaries(d), [])

    def test_refused_targets_stay_and_leave_nothing_behind(self):
        """Targets that are not a regular file the process may write are refused
        before anything is created."""
        os.mkfifo(os.path.join(self.site, "fifo"))
        cases = ["link_inWRITE_SEPx", "subWRITE_SEPx", "dirlinkWRITE_SEPx", "fifoWRITE_SEPx",
                 self.site + "WRITE_SEPx"]
        for req in cases:
            with self.subTest(req=req):
                self.assertTraps(req)
        self.assertTrue(os.path.islink(os.path.join(self.site, "link_in")))
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(self.site, "fifo")).st_mode))
        self.assertEqual(self.read("site/a.txt"), b"alpha")
        self.assertEqual(self.temporaries(self.site), [])

    @unittest.skipUnless(os.geteuid() == 0, "running as another user needs root")
    def test_another_owners_file(self):
        """In a directory the process may write: a file it may not write is refused;
        one it may write is replaced by a file of its own with the same mode."""
        os.chmod(self.tmp, 0o755)
        os.chmod(self.site, 0o777)
        self.write("site/readonly", b"ro", mode=0o444)
        self.write("site/shared", b"old", mode=0o646)
        nobody = 65534

        def as_nobody():
            os.setgid(nobody)
            os.setgroups([])
            os.setuid(nobody)
        self.assertTraps("readonlyWRITE_SEPx", preexec_fn=as_nobody)
        self.assertReplies(["sharedWRITE_SEPnew"], [b"new"], preexec_fn=as_nobody)
        self.assertEqual(self.read("site/readonly"), b"ro")
        st = os.stat(os.path.join(self.site, "shared"))
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (nobody, 0o646))
        self.assertEqual(self.temporaries(self.site), [])

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small filesystem needs root")
    def test_a_full_filesystem_keeps_the_previous_file(self):
        small = os.path.join(self.tmp, "small")
        os.mkdir(small)
        fs = zevo.SmallFilesystem(small, "16k")  # four pages
        self.addCleanup(fs.close)
        with open(fs.view(small + "/doc"), "wb") as f:
            f.write(b"previous")
        fits, too_big = b"f" * 8192, b"b" * 20000
        r, got = self.requests([small + "/docWRITE_SEP" + fits.decode(),
                                small + "/docWRITE_SEP" + too_big.decode()],
                               roots=small, cwd="/", preexec_fn=fs.enter)
        self.assertEqual(got, [fits], r)
        self.assertRun(r, status=120, err_lines=[TRAP])
        with open(fs.view(small + "/doc"), "rb") as f:
            self.assertEqual(f.read(), fits)
        self.assertEqual(os.listdir(fs.view(small)), ["doc"])


class FileRoots(FsTest):
    """A root item naming a regular file grants that file alone, for reading and
    the existence test."""

    def test_one_file_readable_nothing_else(self):
        S, T = self.site, self.tmp
        self.write("site/other.txt", b"other")
        roots = S + "/a.txt:" + T + "/outside/../site/sub/b.txt"
        self.assertReplies([S + "/a.txt", "a.txt", S + "/sub/b.txt", S + "/sub/../a.txtEXISTS_SEP",
                            S + "/other.txtEXISTS_SEP", S + "EXISTS_SEP", S + "/subEXISTS_SEP",
                            S + "/a.txt/xEXISTS_SEP", S + "/link_inEXISTS_SEP"],
                           [b"alpha", b"alpha", b"beta", b"1", b"0", b"0", b"0", b"0", b"0"],
                           roots=roots)
        for req in [S + "/other.txt", S + "/", S + "/sub/b.txtx", "a.txtWRITE_SEPx",
                    "a.txtAPPEND_SEPx", S + "/newWRITE_SEPx"]:
            with self.subTest(req=req):
                self.assertTraps(req, roots=roots)
        self.assertEqual(self.read("site/a.txt"), b"alpha")
        self.assertEqual(sorted(os.listdir(S)), sorted(["a.txt", "other.txt", "sub", "link_out",
                                                        "link_in", "dirlink", "updir", "abslink"]))

    def test_file_root_items(self):
        S, T = self.site, self.tmp
        os.mkfifo(os.path.join(S, "fifo"))
        # Links on the way to the file are followed, as the operator wrote them; the file
        # is then reached under the root's own text only.
        self.assertReplies([T + "/sitelink/a.txt", S + "/a.txtEXISTS_SEP"], [b"alpha", b"0"],
                           roots=T + "/sitelink/a.txt")
        # A symbolic link as the last component, a FIFO or a missing file grants nothing.
        for item in [S + "/link_in", S + "/link_out", S + "/fifo", S + "/missing"]:
            with self.subTest(item=item):
                self.assertReplies([item + "EXISTS_SEP", S + "/a.txtEXISTS_SEP",
                                    T + "/outside/secretEXISTS_SEP"], [b"0", b"0", b"0"],
                                   roots=item)


class RootsAtStart(FsTest):
    """A root item that cannot be taken is named at start (with ZEVO_EXPLAIN=1), and
    a later refusal of a path under it says so; without the variable nothing changes."""

    def told(self, steps, roots, **kw):
        plain = self.run_app(steps, roots=roots, env={"ZEVO_EXPLAIN": None}, **kw)
        told = self.run_app(steps, roots=roots, env={"ZEVO_EXPLAIN": "1"}, **kw)
        self.assertEqual((plain.status, plain.out), (told.status, told.out), told)
        self.assertEqual(plain.err_lines, [l for l in told.err_lines if not l.startswith("zevo: ")])
        return told

    def test_skipped_items_are_named(self):
        S, T = self.site, self.tmp
        os.mkfifo(os.path.join(T, "fifo"))
        many = ":".join([S] * 16)
        cases = [
            (T + "/sitx", ["the root %r in ZEVO_CAP_RESOURCES_35 is skipped: ENOENT "
                           "(no such file or directory)" % (T + "/sitx")]),
            ("site", ["the root 'site' in ZEVO_CAP_RESOURCES_35 is skipped: it is not an "
                      "absolute path"]),
            (S + "::" + T + "/fifo", ['the root "" in ZEVO_CAP_RESOURCES_35 is skipped: an empty '
                                      "item", "the root %r in ZEVO_CAP_RESOURCES_35 is skipped: "
                                      "it is neither a directory nor a regular file" % (T + "/fifo")]),
            (many + ":" + T, ["the root %r in ZEVO_CAP_RESOURCES_35 is skipped: only 16 roots are "
                              "taken" % T]),
            (S + "/link_in", ["the root %r in ZEVO_CAP_RESOURCES_35 is skipped: ELOOP (symbolic "
                              "link where none may be)" % (S + "/link_in")]),
        ]
        for roots, lines in cases:
            with self.subTest(roots=roots):
                r = self.told(["s", S + "/a.txtEXISTS_SEP"], roots)
                said = [l.split(" (zevo ")[0] for l in r.err_lines if l.startswith("zevo: ")]
                self.assertEqual(said, ["zevo: " + l.replace("'", '"') for l in lines], r)

    def test_a_path_under_a_skipped_root_says_so(self):
        S, T = self.site, self.tmp
        r = self.told(["s", S + "/a.txt", "s", T + "/sitx/a.txt"], S + ":" + T + "/sitx")
        self.assertEqual(r.status, 120, r)
        self.assertEqual(r.out, b"5:alpha\n")
        said = [l for l in r.err_lines if l.startswith("zevo: ")]
        self.assertEqual(len(said), 2, r)
        self.assertTrue(said[1].startswith(
            'zevo: cannot read "%s/sitx/a.txt": its root "%s/sitx" in ZEVO_CAP_RESOURCES_35 was '
            "skipped at start: ENOENT (no such file or directory) (zevo " % (T, T)), r)

    def test_a_file_root_stays_bound_to_the_file_found_at_start(self):
        """Renamed over after start-up, a file root is refused, with Landlock in force
        and without (a policy answering its version query with ENOSYS)."""
        S = self.site
        new = self.write("site/new.txt", b"swapped")
        for landlock in (None, {zevo.LANDLOCK_VERSION: zevo.ENOSYS}):
            with self.subTest(landlock="off" if landlock else "as the kernel has it"):
                self.write("site/a.txt", b"alpha")
                self.write("site/new.txt", b"swapped")
                # The pause holds the program while the file is replaced under it.
                p = zevo.start(APP, ["s", S + "/a.txt", "p", "-", "s", S + "/a.txtEXISTS_SEP",
                                     "s", S + "/a.txt"],
                               env={"ZEVO_CAP_RESOURCES_35": S + "/a.txt", "ZEVO_EXPLAIN": "1"},
                               cwd=S, preexec_fn=zevo.with_policy(landlock))
                self.assertEqual(p.stdout.readline(), b"5:alpha\n")
                os.rename(new, os.path.join(S, "a.txt"))
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 120, err)
                self.assertEqual(out.split(b"\n")[1:], [b"1:0", b""])
                self.assertIn("the file there now is not the one found at start", err.decode())


class LeftoverTemporaries(FsTest):
    def test_the_first_replace_removes_what_an_earlier_run_left(self):
        S = self.site
        left = [".zevo-tmp-0123456789abcdef", ".zevo-tmp-fedcba9876543210"]
        kept = [".zevo-tmp-keep", ".zevo-tmp-0123456789ABCDEF", "zevo-tmp-0123456789abcdef"]
        for name in left + kept:
            self.write("site/" + name, b"x")
        os.makedirs(os.path.join(S, "sub", ".zevo-tmp-0000000000000000"))
        self.assertReplies(["docWRITE_SEPone", "sub/docWRITE_SEPtwo"], [b"one", b"two"])
        names = set(os.listdir(S))
        self.assertFalse(names & set(left), names)
        self.assertTrue(set(kept) <= names, names)
        # A directory of that name is not a file: it stays.
        self.assertEqual(sorted(os.listdir(os.path.join(S, "sub"))),
                         [".zevo-tmp-0000000000000000", "b.txt", "doc"])


class HeldAppendDescriptor(FsTest):
    """Pauses hold the program mid-run while the test looks at its open
    descriptors and swaps files under it."""

    def held(self, pid):
        """The filesystem paths the process holds open for writing."""
        found = []
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
                with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                    flags = f.read()
            except OSError:
                continue
            if target.startswith(self.tmp):
                mode = int(flags.split("flags:")[1].split()[0], 8) & 3
                if mode == os.O_WRONLY:
                    found.append(target)
        return sorted(found)

    def test_held_descriptor_lifecycle(self):
        S = self.site
        log, other = os.path.join(S, "log"), os.path.join(S, "other")
        self.write("site/log", b"")
        self.write("site/other", b"")
        steps = ["s", "logAPPEND_SEPa", "p", "-",           # pause 1: log held
                 "s", S + "/sub/../logAPPEND_SEPb", "p", "-",  # same canonical path: reused
                 "s", "log", "p", "-",                      # a read releases it
                 "s", "logAPPEND_SEPc", "s", "otherAPPEND_SEPd", "p", "-",  # other held
                 "s", "a.txtEXISTS_SEP", "p", "-",          # an existence test releases
                 "s", "otherAPPEND_SEPe", "p", "-",
                 "s", "otherWRITE_SEPf", "p", "-",          # a replace releases
                 "s", "otherAPPEND_SEPg"]
        p = zevo.start(APP, steps, env={"ZEVO_CAP_RESOURCES_35": S}, cwd=S,
                       preexec_fn=zevo.with_policy(self.policy))
        out = p.stdout
        replies, held_at_pause = [], []

        def next_item():
            head = out.read(1)
            if head == b".":
                return None
            while not head.endswith(b":"):
                c = out.read(1)
                self.assertTrue(c, "program ended early")
                head += c
            n = int(head[:-1])
            body = out.read(n)
            self.assertEqual(out.read(1), b"\n")
            return body

        def finish_pause():
            rest = out.read(1 << 20)  # 1 MiB of dots (one already read) and "\n"
            self.assertEqual(rest, b"." * ((1 << 20) - 1) + b"\n")

        try:
            while True:
                item = next_item()
                if item is None:
                    held_at_pause.append(self.held(p.pid))
                    k = len(held_at_pause)
                    if k == 1 or k == 3:
                        # Move the log aside and put a new one in its place:
                        # a held descriptor keeps writing to the old file.
                        os.rename(log, log + ".%d" % k)
                        self.write("site/log", b"")
                    finish_pause()
                    continue
                replies.append(item)
                if len(replies) == 9:
                    break
            rest = p.stdout.read()
            err = p.stderr.read()
            status = p.wait(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()
        self.assertEqual((status, rest, err), (0, b"", b""))
        self.assertEqual(replies, [b"a", b"b", b"", b"c", b"d", b"1", b"e", b"f", b"g"])
        self.assertEqual(held_at_pause, [[log], [log + ".1"], [], [other], [], [other], []])
        # b went through the descriptor opened for a (now log.1); the read
        # found the new, empty log; c reopened the new log.
        self.assertEqual(self.read("site/log.1"), b"ab")
        self.assertEqual(self.read("site/log.3"), b"")
        self.assertEqual(self.read("site/log"), b"c")
        self.assertEqual(self.read("site/other"), b"fg")


class ByteForm(FsTest):
    def test_any_bytes_through_the_byte_form(self):
        data = bytes(range(256)) + b"\xff\xfe\x00"
        self.write("site/blob", data)
        r = self.run_app(["b", "blob", "b", "outWRITE_SEPplain", "b", "blobEXISTS_SEP"],
                         roots=self.site)
        self.assertRun(r, status=0, err="")
        self.assertEqual(r.out_lines, ["%d:%s" % (len(data), data.hex()),
                                       "5:" + b"plain".hex(), "1:" + b"1".hex()])
        r = self.run_app(["b", "blob", "s", "blob"], roots=self.site)
        self.assertEqual(r.status, 120, r)
        self.assertEqual(r.err_lines, [TRAP])
        self.assertEqual(r.out_lines, ["%d:%s" % (len(data), data.hex())])

    def test_nul_bytes_in_paths_are_refused(self):
        # The kernel reads a path up to its first NUL, so "a.txt\0junk" would
        # open a.txt and "..\0x" would climb: a path holding a NUL is refused
        # by the text rules (existence "0", any other form a plain trap).
        def h(req):
            return ["h", req.hex()]
        r = self.run_app(h(b"a.txtEXISTS_SEP") + h(b"a.txt\0junkEXISTS_SEP")
                         + h(b"sub/..\0xEXISTS_SEP") + h(b"..\0xEXISTS_SEP")
                         + h(self.site.encode() + b"/sub/b.txt\0EXISTS_SEP") + h(b"a.txt\0junk"),
                         roots=self.site)
        self.assertRun(r, status=120, err_lines=[TRAP])
        self.assertEqual(r.out_lines, ["1:31", "1:30", "1:30", "1:30", "1:30"])
        for req in [b"new\0xWRITE_SEPdata", b"a.txt\0xAPPEND_SEPdata", b"..\0/escapeWRITE_SEPx"]:
            with self.subTest(req=req):
                r = self.run_app(h(req), roots=self.site)
                self.assertRun(r, status=120, out="", err_lines=[TRAP])
        self.assertEqual(sorted(os.listdir(self.site)), sorted(
            ["a.txt", "sub", "link_out", "link_in", "dirlink", "updir", "abslink"]))
        self.assertEqual(self.read("site/a.txt"), b"alpha")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "escape")))


# The same cases where a policy around the program refuses openat2, as
# systemd's RestrictSUIDSGID= (implied by DynamicUser=) answers it with ENOSYS
# and some container runtimes with EPERM: every open goes by components, with
# the same answers, refusals and traps.
for _base in (Confinement, RequestForms, AtomicReplace, FileRoots, RootsAtStart,
              LeftoverTemporaries, HeldAppendDescriptor, ByteForm):
    _name = _base.__name__ + "WithoutOpenat2"
    globals()[_name] = type(_name, (_base,), {"policy": {zevo.OPENAT2: zevo.ENOSYS}})
ConfinementOpenat2Eperm = type("ConfinementOpenat2Eperm", (Confinement,),
                               {"policy": {zevo.OPENAT2: zevo.EPERM}})
del _base, _name


if __name__ == "__main__":
    zevo.main()
