#!/usr/bin/python3
"""The booted-system checks of one architecture (CTest boot.x86_64, boot.aarch64).

usage: run.py ARCH BUILD

Builds the Debian package of BUILD's ARCH programs (scripts/build-deb.sh, as
`make deb` does), boots the Debian 12 test system of that architecture
(tests/boot/image.sh, bootvm.py) and runs the check jobs of tests/boot/checks/
in it, over three boots of the same disk:

  1. install the package, enable the units as deploy/README.md says; the
     console's routes, hostwatch's journal, confinement, systemd-analyze
     security, stop times, 3000 requests across restarts (with nginx beside),
     a mistyped setting in a drop-in;
  2. the same disk booted again: the units come up by themselves;
  3. booted with Landlock left out of the kernel's LSMs: both services refuse
     to start, without a start loop; then the package is removed and purged.

Every check is reported as it ends ("PASS name" / "FAIL name: what happened"),
with the figures measured on the way. Exit status 0 when every check passed,
1 otherwise, 77 when the image is missing and cannot be built here (not root).

ZEVO_BOOT_DROPINS=DIR installs DIR's UNIT.conf files (node-console.service.conf,
hostwatch.service.conf) as drop-ins before the units are enabled: a unit change
tried without a new package (a plain run checks the units as shipped).

On failure the serial console log, each boot's journal and the job outputs are
kept in BUILD/artifacts/boot-ARCH/. ZEVO_BOOT_KEEP=1 leaves the last machine
running at the end (power it off with bootvm.py stop) and keeps BUILD/boot/ARCH.
"""
import glob
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import bootvm  # noqa: E402

# Boot time limits: software emulation of the other architecture is slower.
BOOT_TIMEOUT = {"x86_64": 420, "aarch64": 720}
# The kernel command line of a boot without Landlock: Debian's default LSM
# list less landlock.
NO_LANDLOCK = "lsm=lockdown,yama,apparmor,tomoyo,bpf"
# (boot, extra kernel arguments, [(job, time limit in seconds)])
PLAN = [
    ("boot 1: install and check", "", [("install", 300), ("console", 300), ("hostwatch", 300),
                                       ("confinement", 300), ("siege", 1500), ("dropin", 400)]),
    ("boot 2: the same disk again", "", [("reboot", 300)]),
    ("boot 3: without Landlock", NO_LANDLOCK, [("nolandlock", 400), ("remove", 300)]),
]


class Report:
    def __init__(self, arch):
        self.arch = arch
        self.t0 = time.monotonic()
        self.passed, self.failed, self.figures, self.notes = [], [], [], []

    def say(self, text):
        print("[%6.1fs] %s" % (time.monotonic() - self.t0, text), flush=True)

    def fail(self, name, why):
        self.failed.append(name)
        self.say("FAIL %s: %s" % (name, why))

    def take(self, job, result):
        """Reads a job's CHECK, FIGURE and NOTE lines."""
        seen = 0
        for line in result.output.splitlines():
            if line.startswith("CHECK PASS "):
                self.passed.append(line[11:])
                self.say("PASS " + line[11:])
                seen += 1
            elif line.startswith("CHECK FAIL "):
                self.failed.append(line[11:])
                self.say("FAIL " + line[11:])
                seen += 1
            elif line.startswith("    ") and seen:
                print("          " + line.strip(), flush=True)
            elif line.startswith("FIGURE "):
                self.figures.append(line[7:])
                self.say("figure " + line[7:])
            elif line.startswith("NOTE "):
                self.notes.append(line[5:])
                self.say("note " + line[5:])
        if result.status != 0:
            self.fail("job %s" % job, "ended with status %d; its output ends:\n%s" %
                      (result.status, "\n".join(result.output.splitlines()[-15:])))
        elif seen == 0:
            self.fail("job %s" % job, "reported no check; its output ends:\n%s" %
                      "\n".join(result.output.splitlines()[-15:]))


def build_package(arch, build, out):
    env = dict(os.environ, ARCHES=arch)
    r = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "build-deb.sh"), build, out],
                       env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise bootvm.Error("scripts/build-deb.sh failed: %s" % r.stderr.strip())
    debs = glob.glob(os.path.join(out, "zevo_*_%s.deb" % {"x86_64": "amd64", "aarch64": "arm64"}[arch]))
    if len(debs) != 1:
        raise bootvm.Error("build-deb.sh made %s" % debs)
    return debs[0]


def write_expected(share):
    """The console's routes and exact answers, from the system tests' table."""
    sys.path.insert(0, os.path.join(SOURCE, "tests", "system"))
    sys.path.insert(0, os.path.join(SOURCE, "scripts"))
    import test_node_console as t
    d = os.path.join(share, "expected")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "routes.tsv"), "w") as f:
        for path, name, ctype, client in t.ROUTES:
            f.write("%s\t%s\t%s\n" % (path, ("runtime/src/" if client else "") + name, ctype.decode()))
    with open(os.path.join(d, "tail.bin"), "wb") as f:
        f.write(t.TAIL)
    with open(os.path.join(d, "notfound.bin"), "wb") as f:
        f.write(t.NOT_FOUND)


def main(argv):
    if len(argv) != 3 or argv[1] not in bootvm.QEMU:
        sys.stderr.write(__doc__)
        return 2
    arch, build = argv[1], os.path.abspath(argv[2])
    keep = os.environ.get("ZEVO_BOOT_KEEP") == "1"
    rep = Report(arch)
    work = os.path.join(build, "boot", arch)
    artifacts = os.path.join(build, "artifacts", "boot-" + arch)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(work)

    try:
        image = bootvm.image(arch)
    except bootvm.Skip as e:
        print("boot.%s: skipped: %s" % (arch, e))
        return 77
    rep.say("image %s" % image)
    m = bootvm.Machine(arch, work, image, outlive=keep)
    deb = build_package(arch, build, os.path.join(work, "deb"))
    shutil.copy(deb, m.share)
    shutil.copytree(os.path.join(HERE, "checks"), os.path.join(m.share, "checks"))
    write_expected(m.share)
    dropins = os.environ.get("ZEVO_BOOT_DROPINS")
    if dropins:
        shutil.copytree(dropins, os.path.join(m.share, "dropins"))
        rep.say("ZEVO_BOOT_DROPINS=%s: the units run with these drop-ins, not as shipped" % dropins)
    rep.say("package %s" % os.path.basename(deb))

    for n, (title, append, jobs) in enumerate(PLAN, 1):
        try:
            info = m.boot(append, timeout=BOOT_TIMEOUT[arch])
        except bootvm.Error as e:
            rep.fail(title, str(e))
            for job, _ in jobs:
                rep.fail("job %s" % job, "not run: the machine did not boot")
            continue
        rep.say("%s: %s after %s s; %s" % (title, info.get("state"), info["wall"], info.get("time", "")))
        rep.figures.append("boot%d_wall_s %s (%s)" % (n, info["wall"], info.get("time", "")))
        lost = False
        for job, limit in jobs:
            if lost:
                rep.fail("job %s" % job, "not run: the machine was lost")
                continue
            with open(os.path.join(HERE, "checks", job + ".sh")) as f:
                script = f.read()
            started = time.monotonic()
            try:
                result = m.job(job, script, limit)
            except bootvm.Error as e:
                rep.fail("job %s" % job, str(e))
                lost = True
                continue
            rep.say("job %s: %.0f s" % (job, time.monotonic() - started))
            rep.take(job, result)
        if not lost:
            try:
                m.job("journal", "journalctl -b --no-pager -o short-monotonic >\"$ZEVO_SHARE/journal-boot%d.txt\"\n" % n, 120)
            except bootvm.Error:
                lost = True
        last = n == len(PLAN)
        if keep and last and not lost:
            rep.say("ZEVO_BOOT_KEEP=1: the machine keeps running; %s job %s -- CMD; %s stop %s" %
                    (os.path.join(HERE, "bootvm.py"), work, os.path.join(HERE, "bootvm.py"), work))
        elif not m.poweroff(120):
            rep.fail(title, "the guest did not power off within 120 s (killed)")

    total = time.monotonic() - rep.t0
    os.makedirs(artifacts, exist_ok=True)
    with open(os.path.join(artifacts, "figures.txt"), "w") as f:
        f.write("".join(x + "\n" for x in rep.figures))
        f.write("".join("note: " + x + "\n" for x in rep.notes))
        f.write("total_s %.0f\n" % total)
    if rep.failed:
        shutil.copy(m.serial, artifacts)
        for p in glob.glob(os.path.join(m.share, "journal-boot*.txt")):
            shutil.copy(p, artifacts)
        shutil.copytree(m.jobs, os.path.join(artifacts, "jobs"))
    print()
    print("boot.%s figures:" % arch)
    for x in rep.figures:
        print("  " + x)
    for name in rep.failed:
        print("  failed: " + name)
    print("boot.%s checks: %d passed, %d failed in %.0f s%s" %
          (arch, len(rep.passed), len(rep.failed), total,
           "; logs in %s" % artifacts if rep.failed else ""))
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if rep.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
