#!/usr/bin/python3
"""Runs a command where programs of another architecture run as if native.

usage: foreign.py EMULATOR COMMAND [ARG ...]

EMULATOR is a static qemu-user binary (qemu-aarch64). The command runs in a
user namespace of its own, which maps every user and group id onto itself (so
the caller, root, stays root and files keep their real owners), and a mount
namespace of its own, where a binfmt_misc file system is mounted. Since Linux
6.7 that mount is a private binfmt_misc instance of the user namespace: the
emulator registered there (with the F flag, so the kernel opens it now and it
works inside any chroot) serves only this command and its children. Nothing
is registered for the rest of the machine, and the registration is gone when
the command ends.

This lets mmdebstrap run an arm64 root's maintainer scripts on the host at
user-mode emulation speed instead of inside a full-system emulator. Must run
as root. Exit status: the command's, or 1 when the namespace or the
registration cannot be made (the kernel is older than 6.7, say).
"""
import ctypes
import os
import sys

CLONE_NEWUSER = 0x10000000
CLONE_NEWNS = 0x00020000
MS_REC, MS_PRIVATE = 0x4000, 0x40000
BINFMT = "/proc/sys/fs/binfmt_misc"

# ELF magic and mask of each emulated architecture's executables (64-bit
# little-endian, e_machine), as qemu's own binfmt table has them.
MAGIC = {
    "aarch64": (b"\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00",
                b"\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff"),
}


def fail(what):
    sys.stderr.write("foreign: %s\n" % what)
    sys.exit(1)


def escaped(data):
    return "".join("\\x%02x" % b for b in data)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    emulator = os.path.abspath(argv[1])
    arch = os.path.basename(emulator).removeprefix("qemu-").removesuffix("-static")
    if arch not in MAGIC:
        fail("no binfmt entry known for %s" % emulator)
    if not os.access(emulator, os.X_OK):
        fail("%s is not an executable" % emulator)
    if os.geteuid() != 0:
        fail("must run as root")
    libc = ctypes.CDLL(None, use_errno=True)

    # The child enters the new namespaces; the parent, still root of the
    # machine, writes its id maps (a full identity map needs CAP_SETUID in
    # the parent namespace), then waits for it.
    ready_r, ready_w = os.pipe()
    go_r, go_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_r)
        os.close(go_w)
        if libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            os.write(ready_w, b"E%d" % ctypes.get_errno())
            os._exit(1)
        os.write(ready_w, b"K")
        os.close(ready_w)
        if os.read(go_r, 1) != b"K":
            os._exit(1)
        # Own mounts stay in this namespace.
        if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            fail("cannot make the mounts private: %s" % os.strerror(ctypes.get_errno()))
        if libc.mount(b"binfmt_misc", BINFMT.encode(), b"binfmt_misc", 0, None) != 0:
            fail("cannot mount a private binfmt_misc (Linux 6.7 or later needed): %s"
                 % os.strerror(ctypes.get_errno()))
        magic, mask = MAGIC[arch]
        entry = ":qemu-%s:M::%s:%s:%s:F" % (arch, escaped(magic), escaped(mask), emulator)
        try:
            with open(BINFMT + "/register", "w") as f:
                f.write(entry)
        except OSError as e:
            fail("cannot register %s: %s" % (emulator, e.strerror))
        try:
            os.execvp(argv[2], argv[2:])
        except OSError as e:
            fail("cannot run %s: %s" % (argv[2], e.strerror))
    os.close(ready_w)
    os.close(go_r)
    answer = os.read(ready_r, 16)
    if answer != b"K":
        os.waitpid(pid, 0)
        fail("cannot make a user namespace: %s" % os.strerror(int(answer[1:] or b"0")))
    try:
        with open("/proc/%d/setgroups" % pid, "w") as f:
            f.write("allow")
        for name in ("uid_map", "gid_map"):
            with open("/proc/%d/%s" % (pid, name), "w") as f:
                f.write("0 0 4294967295\n")
    except OSError as e:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        fail("cannot map the ids: %s" % e.strerror)
    os.write(go_w, b"K")
    os.close(go_w)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
