#!/usr/bin/python3
"""Boots the Debian 12 test system under QEMU (software emulation) and runs jobs in it.

A library for the booted-system tests (tests/boot/run.py) and a command line
for people:

  bootvm.py image ARCH [PACKAGE...]         build or find the image; prints its directory
  bootvm.py boot ARCH WORK [options]        boot a machine in WORK, wait until it is ready
  bootvm.py job WORK (FILE | -- COMMAND...) run a job (a bash script or a command) in it
  bootvm.py stop WORK                       power it off (killed after 120 s)
  bootvm.py console WORK                    the serial console (root is logged in); Ctrl-] leaves

boot options: --append ARGS (more kernel arguments), --hostfwd HOSTPORT:GUESTPORT
(repeatable; TCP on 127.0.0.1 of this machine to the guest, through QEMU's user
network), --share TAG=DIR (repeatable; mounted on /mnt/TAG in the guest),
--package NAME (repeatable; an image with more packages), --smp N, --memory MiB,
--timeout SECONDS (to get ready).

The machine: the image's kernel and initrd (-kernel/-initrd), the image's root
file system as the backing file of a copy-on-write overlay of its own
(WORK/overlay.qcow2; a later boot in the same WORK goes on from the same disk,
which is how a reboot is made, with other kernel arguments if wanted), no
network unless a port is forwarded, and the folder WORK/share shared with the
guest (virtio 9p, tag "zevo"). A job is a bash script written to
WORK/share/jobs/; the guest's runner (tests/boot/guest/zevo-jobs) runs it as
root and writes its output and exit status beside it. The serial console is
logged to WORK/serial.log (all boots, one after the other).
"""
import ctypes
import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

QEMU = {
    "x86_64": ("qemu-system-x86_64", ["-M", "q35", "-cpu", "max"], "ttyS0"),
    "aarch64": ("qemu-system-aarch64", ["-M", "virt", "-cpu", "max"], "ttyAMA0"),
}
# The kernel's arguments on every boot: the serial console, the root disk, and
# a panic ends the run (with -no-reboot QEMU exits instead of booting again).
BASE_APPEND = "root=/dev/vda rw panic=-1 loglevel=4 systemd.show_status=auto"


class Error(Exception):
    """The machine did not do what was asked; the message says what happened."""


class Skip(Exception):
    """The image cannot be had here (not root and not cached)."""


def image(arch, packages=()):
    """Builds or finds the image of ARCH with more PACKAGES; returns its directory."""
    r = subprocess.run(["bash", os.path.join(HERE, "image.sh"), arch, *packages],
                       stdout=subprocess.PIPE, text=True)
    if r.returncode == 77:
        raise Skip("no cached image for %s, and building one needs root" % arch)
    if r.returncode != 0 or not r.stdout.strip():
        raise Error("image.sh %s failed with status %d" % (arch, r.returncode))
    return r.stdout.strip().splitlines()[-1]


class JobResult:
    def __init__(self, name, status, output):
        self.name = name
        self.status = status
        self.output = output

    def __repr__(self):
        return "JobResult(%s, status %s)" % (self.name, self.status)


def end_with_parent():
    """In the child before exec: SIGTERM (QEMU's orderly end) when the
    process that started it ends."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM, 0, 0, 0)


class Machine:
    """One test machine in a work directory (its overlay disk, shared folder,
    serial log and state). Start it with boot(); a Machine made again over the
    same work directory (attach=True) drives a machine another process booted.
    The machine ends with the process that booted it unless outlive is set (a
    machine kept for debugging, the command line's boot): a harness that fails
    in an unforeseen way, or is killed by a test driver's time-out, leaves no
    emulator running."""

    def __init__(self, arch, work, image_dir=None, smp=2, memory=2048, hostfwd=(), shares=None,
                 attach=False, outlive=False):
        if arch not in QEMU:
            raise Error("unknown architecture %r" % arch)
        self.arch = arch
        self.work = os.path.abspath(work)
        self.share = os.path.join(self.work, "share")
        self.jobs = os.path.join(self.share, "jobs")
        self.serial = os.path.join(self.work, "serial.log")
        self.image_dir = image_dir
        self.smp = smp
        self.memory = memory
        self.hostfwd = list(hostfwd)
        self.shares = dict(shares or {})
        self.proc = None
        self.boots = 0
        self.outlive = outlive
        if attach:
            with open(os.path.join(self.work, "machine")) as f:
                info = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
            self.image_dir = info["image"]
        os.makedirs(self.jobs, exist_ok=True)

    # ---- boot and power -----------------------------------------------------------------------

    def command(self, append=""):
        binary, machine, console = QEMU[self.arch]
        overlay = os.path.join(self.work, "overlay.qcow2")
        cmd = [binary, *machine, "-accel", "tcg", "-smp", str(self.smp), "-m", str(self.memory),
               "-display", "none", "-monitor", "none", "-no-reboot",
               "-kernel", os.path.join(self.image_dir, "vmlinuz"),
               "-initrd", os.path.join(self.image_dir, "initrd.img"),
               "-append", " ".join(x for x in ("console=" + console, BASE_APPEND, append) if x),
               "-drive", "file=%s,if=none,id=root,format=qcow2,cache=unsafe,discard=unmap" % overlay,
               "-device", "virtio-blk-pci,drive=root",
               "-device", "virtio-rng-pci",
               "-fsdev", "local,id=zevo,path=%s,security_model=none" % self.share,
               "-device", "virtio-9p-pci,fsdev=zevo,mount_tag=zevo",
               "-chardev", "socket,id=serial,path=%s,server=on,wait=off,logfile=%s,logappend=on"
               % (os.path.join(self.work, "console.sock"), self.serial),
               "-serial", "chardev:serial"]
        for i, (tag, path) in enumerate(sorted(self.shares.items())):
            cmd += ["-fsdev", "local,id=extra%d,path=%s,security_model=none" % (i, os.path.abspath(path)),
                    "-device", "virtio-9p-pci,fsdev=extra%d,mount_tag=%s" % (i, tag)]
        if self.hostfwd:
            fwd = ",".join("hostfwd=tcp:127.0.0.1:%d-:%d" % (h, g) for h, g in self.hostfwd)
            cmd += ["-nic", "user,model=virtio-net-pci," + fwd]
        else:
            cmd += ["-nic", "none"]
        return cmd

    def boot(self, append="", timeout=600):
        """Starts the machine (the overlay is made at the first boot) and waits
        until the guest's runner says the boot has finished. Returns the guest's
        ready record (state, boot_id, cmdline, uptime, time) and the boot's wall time."""
        if self.running():
            raise Error("the machine is already running")
        overlay = os.path.join(self.work, "overlay.qcow2")
        if not os.path.exists(overlay):
            subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b",
                            os.path.join(self.image_dir, "root.img"), overlay], check=True)
        ready = os.path.join(self.share, "ready")
        if os.path.exists(ready):
            os.unlink(ready)
        shutil.copy(os.path.join(HERE, "runner.sh"), os.path.join(self.share, "runner.sh"))
        self.boots += 1
        with open(self.serial, "a") as f:
            f.write("\n==== boot %d: %s\n" % (self.boots, append or "(default arguments)"))
        cmd = self.command(append)
        with open(os.path.join(self.work, "machine"), "w") as f:
            f.write("arch=%s\nimage=%s\ncommand=%s\n" % (self.arch, self.image_dir, " ".join(cmd)))
        started = time.monotonic()
        out = open(os.path.join(self.work, "qemu.log"), "ab")
        # A session of its own: a test driver's time-out signals reach QEMU
        # only through kill(), which ends it properly.
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                     start_new_session=True,
                                     preexec_fn=None if self.outlive else end_with_parent)
        out.close()
        with open(os.path.join(self.work, "qemu.pid"), "w") as f:
            f.write("%d\n" % self.proc.pid)
        deadline = started + timeout
        while not os.path.exists(ready):
            if not self.running():
                raise Error("QEMU ended during the boot (status %s): %s" %
                            (self.proc.returncode if self.proc else "?", self.tail()))
            if time.monotonic() > deadline:
                self.kill()
                raise Error("not ready after %d s: %s" % (timeout, self.tail()))
            time.sleep(0.5)
        with open(ready) as f:
            info = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        info["wall"] = "%.1f" % (time.monotonic() - started)
        return info

    def pid(self):
        if self.proc is not None:
            return self.proc.pid
        try:
            with open(os.path.join(self.work, "qemu.pid")) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def running(self):
        if self.proc is not None:
            return self.proc.poll() is None
        pid = self.pid()
        if pid is None:
            return False
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                return b"qemu-system" in f.read()
        except OSError:
            return False

    def wait_end(self, timeout):
        deadline = time.monotonic() + timeout
        while self.running():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.3)
        return True

    def poweroff(self, timeout=120):
        """Powers the guest off (systemctl poweroff); kills QEMU when it has not
        ended after TIMEOUT seconds. Returns True for a clean power-off."""
        if not self.running():
            return True
        self.submit("poweroff", "systemctl --no-block poweroff\n")
        if self.wait_end(timeout):
            return True
        self.kill()
        return False

    def kill(self):
        pid = self.pid()
        if pid is None or not self.running():
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        if not self.wait_end(10):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait_end(10)

    # ---- jobs ---------------------------------------------------------------------------------

    def submit(self, name, script):
        """Hands a job to the guest; returns its path without the extension."""
        n = len([f for f in os.listdir(self.jobs) if f.endswith(".sh")]) + 1
        base = os.path.join(self.jobs, "%03d-%s" % (n, name))
        with open(base + ".tmp", "w") as f:
            f.write(script)
        os.rename(base + ".tmp", base + ".sh")
        return base

    def job(self, name, script, timeout):
        """Runs the bash SCRIPT as root in the guest; waits at most TIMEOUT
        seconds. A job that has not ended by then, or a machine that stops,
        raises Error (the machine is then killed: a hung guest cannot be trusted
        with the next job)."""
        base = self.submit(name, script)
        deadline = time.monotonic() + timeout
        while not os.path.exists(base + ".rc"):
            if not self.running():
                raise Error("the machine stopped during job %s: %s" % (name, self.tail()))
            if time.monotonic() > deadline:
                self.kill()
                raise Error("job %s did not end within %d s; output so far:\n%s" %
                            (name, timeout, read_text(base + ".out")[-3000:]))
            time.sleep(0.3)
        with open(base + ".rc") as f:
            status = int(f.read().strip() or "-1")
        return JobResult(name, status, read_text(base + ".out"))

    def tail(self, lines=40):
        return "\n".join(read_text(self.serial).splitlines()[-lines:])


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


# ---- command line -------------------------------------------------------------------------

def console(work):
    """Connects this terminal to the serial console socket; Ctrl-] leaves."""
    import select
    import termios
    import tty
    s = socket.socket(socket.AF_UNIX)
    s.connect(os.path.join(work, "console.sock"))
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    print("connected to the serial console of %s; Ctrl-] leaves (press Enter for a prompt)" % work)
    tty.setraw(fd)
    try:
        while True:
            r, _, _ = select.select([fd, s], [], [])
            if fd in r:
                data = os.read(fd, 1024)
                if not data or b"\x1d" in data:
                    break
                s.sendall(data)
            if s in r:
                data = s.recv(4096)
                if not data:
                    break
                os.write(sys.stdout.fileno(), data)
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
        print()


def main(argv):
    import argparse
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="verb", required=True)
    a = sub.add_parser("image")
    a.add_argument("arch")
    a.add_argument("packages", nargs="*")
    a = sub.add_parser("boot")
    a.add_argument("arch")
    a.add_argument("work")
    a.add_argument("--append", default="")
    a.add_argument("--hostfwd", action="append", default=[])
    a.add_argument("--share", action="append", default=[])
    a.add_argument("--package", action="append", default=[])
    a.add_argument("--smp", type=int, default=2)
    a.add_argument("--memory", type=int, default=2048)
    a.add_argument("--timeout", type=int, default=600)
    a = sub.add_parser("job")
    a.add_argument("work")
    a.add_argument("script", nargs=argparse.REMAINDER)
    a.add_argument("--timeout", type=int, default=600)
    a = sub.add_parser("stop")
    a.add_argument("work")
    a = sub.add_parser("console")
    a.add_argument("work")
    args = p.parse_args(argv[1:])

    try:
        if args.verb == "image":
            print(image(args.arch, args.packages))
        elif args.verb == "boot":
            fwd = [tuple(int(x) for x in f.split(":")) for f in args.hostfwd]
            shares = dict(s.split("=", 1) for s in args.share)
            m = Machine(args.arch, args.work, image(args.arch, args.package), smp=args.smp,
                        memory=args.memory, hostfwd=fwd, shares=shares, outlive=True)
            info = m.boot(args.append, timeout=args.timeout)
            print("bootvm: %s is %s after %s s (pid %d); serial log %s" %
                  (args.work, info.get("state"), info["wall"], m.pid(), m.serial))
            print("bootvm: %s job %s -- systemctl status; %s stop %s" % (argv[0], args.work, argv[0], args.work))
        elif args.verb == "job":
            m = Machine(open_arch(args.work), args.work, attach=True)
            script = args.script[1:] if args.script[:1] == ["--"] else args.script
            if args.script[:1] != ["--"] and len(script) == 1 and os.path.isfile(script[0]):
                with open(script[0]) as f:
                    text = f.read()
            elif script:
                text = " ".join(shlex.quote(x) for x in script) + "\n"
            else:
                p.error("job needs a FILE or -- COMMAND")
            r = m.job("manual", text, args.timeout)
            sys.stdout.write(r.output)
            return r.status
        elif args.verb == "stop":
            m = Machine(open_arch(args.work), args.work, attach=True)
            print("bootvm: powered off" if m.poweroff() else "bootvm: killed after 120 s")
        elif args.verb == "console":
            console(os.path.abspath(args.work))
    except Skip as e:
        print("bootvm: %s" % e, file=sys.stderr)
        return 77
    except Error as e:
        print("bootvm: %s" % e, file=sys.stderr)
        return 1
    return 0


def open_arch(work):
    with open(os.path.join(work, "machine")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)["arch"]


if __name__ == "__main__":
    sys.exit(main(sys.argv))
