#!/usr/bin/python3
"""Runs a command in a private network namespace with its loopback up.

usage: private_net.py COMMAND [ARG ...]

CTest starts every system test through this launcher, so the fixed ports the
services listen on (node-console 18714, hostwatch 18716) and every port a test
binds belong to that test alone: nothing else on the machine can hold them or
connect to them, and parallel runs (both architectures, other build trees)
cannot collide. The namespace has nothing but a loopback interface.

As root the namespace is made directly, so the command keeps its root
privileges (chroot, bind mounts). Otherwise a user namespace is made with it,
in which the caller keeps its own user and group ids; that needs unprivileged
user namespaces (kernel.unprivileged_userns_clone). When neither works the
launcher says so and exits with status 1: running the test outside a private
namespace would make its result depend on the rest of the machine.
"""
import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWUSER = 0x10000000
CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS, SIOCSIFFLAGS = 0x8913, 0x8914
IFF_UP = 0x1


def fail(what, err):
    sys.stderr.write("private_net: %s: %s\n" % (what, os.strerror(err)))
    sys.exit(1)


def enter_namespace():
    libc = ctypes.CDLL(None, use_errno=True)
    uid, gid = os.getuid(), os.getgid()
    as_user = os.geteuid() != 0
    flags = CLONE_NEWNET | (CLONE_NEWUSER if as_user else 0)
    if libc.unshare(flags) != 0:
        fail("cannot make a private network namespace", ctypes.get_errno())
    if as_user:
        # Map the caller's ids onto themselves; setgroups must be denied
        # before an unprivileged process may write its group map.
        for name, text in (("setgroups", "deny"), ("uid_map", "%d %d 1" % (uid, uid)),
                           ("gid_map", "%d %d 1" % (gid, gid))):
            with open("/proc/self/" + name, "w") as f:
                f.write(text)


def loopback_up():
    """Sets IFF_UP on lo (struct ifreq: 16-byte name, then the flags)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            req = fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH22x", b"lo", 0))
            current = struct.unpack("16sH22x", req)[1]
            fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", current | IFF_UP))
        except OSError as e:
            fail("cannot bring the loopback interface up", e.errno)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: private_net.py COMMAND [ARG ...]\n")
        return 2
    enter_namespace()
    loopback_up()
    try:
        os.execvp(argv[1], argv[1:])
    except OSError as e:
        fail("cannot run " + argv[1], e.errno)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
