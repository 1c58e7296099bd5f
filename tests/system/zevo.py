"""Shared harness for the system tests: runs the real freestanding programs.

The architecture comes from ZEVO_ARCH (x86_64 runs natively, aarch64 under
the user-mode emulator set up by scripts/setup.sh) and the programs from
ZEVO_BIN. Under emulation the kernel offers no seccomp, so those runs carry
ZEVO_SECCOMP=if-available unless a test sets it itself.
"""
import os
import subprocess
import sys
import unittest

ARCH = os.environ.get("ZEVO_ARCH", "x86_64")
SOURCE = os.environ.get("ZEVO_SOURCE", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BIN = os.environ.get("ZEVO_BIN", os.path.join(SOURCE, "build", ARCH, "bin"))
TOOLS = os.environ.get("ZEVO_TOOLS", "/var/cache/zevo-tools")
QEMU = os.environ.get("ZEVO_QEMU_AARCH64", os.path.join(TOOLS, "bin", "qemu-aarch64"))
EMULATED = ARCH == "aarch64"

# The project's script modules (unitenv, exchange) are the tests' too.
sys.path.insert(0, os.path.join(SOURCE, "scripts"))


def program(name):
    return os.path.join(BIN, name)


def command(name, args=()):
    """The argument vector that runs program `name` on this architecture."""
    cmd = [program(name), *args]
    return [QEMU, *cmd] if EMULATED else cmd


def environment(env=None, base=False):
    """A clean environment: only what the test gives (plus PATH when base)."""
    e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")} if base else {}
    if EMULATED:
        e["ZEVO_SECCOMP"] = "if-available"
    if env:
        for k, v in env.items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
    return e


def deployed(settings):
    """A unit's settings as this platform can run them: under user-mode
    emulation, which has neither seccomp nor Landlock, a required Landlock
    falls back to if-available (as seccomp does); natively they stand.
    ZEVO_EXPLAIN is left out, so the tests see the exact report bytes; what
    the units' explanations add is checked in test_explain.py."""
    e = dict(settings)
    e.pop("ZEVO_EXPLAIN", None)
    if EMULATED and e.get("ZEVO_LANDLOCK") == "required":
        e["ZEVO_LANDLOCK"] = "if-available"
    return e


class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    @property
    def err_lines(self):
        return self.err.decode(errors="replace").splitlines()

    @property
    def out_lines(self):
        return self.out.decode(errors="replace").splitlines()

    def __repr__(self):
        return f"Result(status={self.status}, out={self.out[:400]!r}, err={self.err[:400]!r})"


def run(name, args=(), env=None, stdin=None, timeout=60, cwd=None, preexec_fn=None):
    """Runs a program to completion; status is negative for a signal death."""
    p = subprocess.run(command(name, args), env=environment(env), input=stdin,
                       stdin=None if stdin is not None else subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                       cwd=cwd, preexec_fn=preexec_fn)
    return Result(p.returncode, p.stdout, p.stderr)


def read_to_end(fd):
    """Every byte a pipe's read end gives until its writers are gone."""
    got = []
    while True:
        chunk = os.read(fd, 65536)
        if not chunk:
            return b"".join(got)
        got.append(chunk)


def start(name, args=(), env=None, cwd=None, **kw):
    """Starts a program in the background (caller stops it)."""
    return subprocess.Popen(command(name, args), env=environment(env), cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **kw)


# ---- a policy around the program, as service managers and container runtimes impose ----
OPENAT2 = 437          # the same number on both architectures
LANDLOCK_VERSION = 444  # landlock_create_ruleset, likewise
ENOSYS, EPERM = 38, 1


def refusing(calls):
    """A preexec_fn installing a seccomp filter that answers each system call
    number in calls ({number: errno}) with that error, as systemd's
    RestrictSUIDSGID= answers openat2 with ENOSYS. The numbers are the
    host's: under emulation the emulator makes the host's calls."""
    import ctypes
    import struct
    insns = [struct.pack("HBBI", 0x20, 0, 0, 0)]  # load the call number
    for nr, err in calls.items():
        insns.append(struct.pack("HBBI", 0x15, 0, 1, nr))
        insns.append(struct.pack("HBBI", 0x06, 0, 0, 0x00050000 | err))
    insns.append(struct.pack("HBBI", 0x06, 0, 0, 0x7fff0000))
    code = ctypes.create_string_buffer(b"".join(insns))

    class Prog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    prog = Prog(len(insns), ctypes.addressof(code))
    libc = ctypes.CDLL(None, use_errno=True)

    def install():
        # PR_SET_NO_NEW_PRIVS, then PR_SET_SECCOMP with SECCOMP_MODE_FILTER.
        if libc.prctl(38, 1, 0, 0, 0) != 0 or \
                libc.prctl(22, 2, ctypes.c_void_p(ctypes.addressof(prog)), 0, 0) != 0:
            os._exit(99)
    install.keep = (code, prog)
    return install


def with_policy(policy, preexec_fn=None):
    """preexec_fn, then the policy (refusing(policy)) when one is given."""
    if not policy:
        return preexec_fn
    install = refusing(policy)

    def both():
        if preexec_fn is not None:
            preexec_fn()
        install()
    return both


_landlock = []


def landlock_abi():
    """The Landlock ABI version the programs under test get, 0 for none.
    Natively the kernel's own answer to the version query. The user-mode
    emulator answers the Landlock calls itself (ENOSYS, as of version 10):
    a run that requires Landlock shows whether it does."""
    if not _landlock:
        if EMULATED:
            r = run("zevo-testapp", ["ret", "0"], env={"ZEVO_LANDLOCK": "required"})
            _landlock.append(0 if r.status == 1 else _kernel_landlock_abi())
        else:
            _landlock.append(_kernel_landlock_abi())
    return _landlock[0]


def _kernel_landlock_abi():
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    # landlock_create_ruleset(NULL, 0, LANDLOCK_CREATE_RULESET_VERSION): 444 everywhere
    return max(libc.syscall(444, None, 0, 1), 0)


class SmallFilesystem:
    """A tmpfs of `size` (for example "16k") mounted on the directory `path` in a
    private mount namespace that a helper process holds (util-linux unshare; needs
    root). Programs run inside it with preexec_fn=fs.enter (their working directory
    becomes "/"); the test reaches its files through fs.view(path). Stop it with
    close()."""

    def __init__(self, path, size):
        import ctypes
        self._libc = ctypes.CDLL(None, use_errno=True)
        script = 'mount -t tmpfs -o size="$1",mode=0755 zevo-small "$2" && echo ready && exec sleep 3600'
        self.holder = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c",
                                        script, "sh", size, path],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
        if self.holder.stdout.readline() != b"ready\n":
            err = self.holder.communicate(timeout=30)[1]
            raise OSError("could not mount a small filesystem on %s: %r" % (path, err))
        self.root = "/proc/%d/root" % self.holder.pid

    def view(self, path):
        return self.root + path

    def enter(self):
        fd = os.open("/proc/%d/ns/mnt" % self.holder.pid, os.O_RDONLY)
        import ctypes
        try:
            if self._libc.setns(fd, 0x00020000) != 0:  # CLONE_NEWNS
                raise OSError(ctypes.get_errno(), "setns into the small filesystem's namespace")
        finally:
            os.close(fd)

    def close(self):
        self.holder.kill()
        self.holder.communicate()


def trap_line(signal):
    return "ZEVO_TRAP {:kind :signal :signal :SIG%s}" % signal


class ZevoTest(unittest.TestCase):
    """Base class with the common assertions."""

    def assertRun(self, r, status=None, out=None, err=None, err_lines=None):
        if status is not None:
            self.assertEqual(r.status, status, r)
        if out is not None:
            self.assertEqual(r.out, out if isinstance(out, bytes) else out.encode(), r)
        if err is not None:
            self.assertEqual(r.err, err if isinstance(err, bytes) else err.encode(), r)
        if err_lines is not None:
            self.assertEqual(r.err_lines, list(err_lines), r)


def parse_replies(out):
    """Splits "<len>:<bytes>\\n" records; returns the list of byte strings."""
    replies, i = [], 0
    while i < len(out):
        colon = out.index(b":", i)
        n = int(out[i:colon])
        body = out[colon + 1:colon + 1 + n]
        assert out[colon + 1 + n:colon + 2 + n] == b"\n", out
        replies.append(body)
        i = colon + 2 + n
    return replies


def main():
    unittest.main(verbosity=2)


_RAW_EXEC = r"""
import ctypes, sys
args = sys.argv[1:]
cut = args.index("--env--")
path, argv, envp = args[0], args[1:cut], args[cut + 1:]
def arr(items):
    a = (ctypes.c_char_p * (len(items) + 1))()
    for i, s in enumerate(items):
        a[i] = s.encode()
    a[len(items)] = None
    return a
libc = ctypes.CDLL(None, use_errno=True)
libc.execve(path.encode(), arr(argv), arr(envp))
sys.exit(127)
"""


def run_raw(name, argv, envp, timeout=60):
    """Runs program `name` with exactly this argument vector (argv[0] included;
    may be empty natively) and exactly these environment entries (duplicates
    and entries without "=" kept)."""
    import sys
    if EMULATED:
        path, argv = QEMU, [QEMU, program(name), *argv[1:]]
        envp = [*envp, "ZEVO_SECCOMP=if-available"]
    else:
        path = program(name)
    p = subprocess.run([sys.executable, "-c", _RAW_EXEC, path, *argv, "--env--", *envp],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout, env={})
    return Result(p.returncode, p.stdout, p.stderr)
