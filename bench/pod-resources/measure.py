#!/usr/bin/python3
"""Resident memory and CPU time of node-console and hostwatch as the
Kubernetes manifests run them, for the manifests' requests and limits.

Each program runs from the image (scripts/build-image.sh) with its DaemonSet's
command, environment and security settings (tests/image/podrun.py: read-only
root, UID 65534, no capabilities, a private /proc), in private namespaces.

Per run of a program this records, from wait4(2) when it ends: user + system
CPU time and the peak resident set (ru_maxrss); and, where this machine lets a
child memory cgroup be made, the cgroup's peak charge (what a container's
memory limit counts: resident pages, page cache it read, kernel memory such
as socket buffers). The runtime reserves large areas with MAP_NORESERVE at
start: they are address space, not memory, so virtual size says nothing here.

Scenarios (each a fresh start, as after a container restart):
  console-idle       no client for --idle seconds
  console-ab-c4      `ab -n 1000 -c 4 /` three times (the console ends after
                     every 1000 connections; restarted at once, as a kubelet
                     without back-off would)
  console-ab-c500    `ab -n 1000 -c 500 /`, the most clients at once
  hostwatch-idle     no trigger for --idle seconds (one observation per 15 s)
  hostwatch-trigger  1500 trigger connections one after another

usage: sudo /usr/bin/python3 bench/pod-resources/measure.py [--arch x86_64] [--idle 60]
       [--archive FILE] [--build DIR]
Run by hand; it needs root, apache2-utils (ab) and umoci, and leaves nothing behind.
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "image"))
import podrun  # noqa: E402

DEBARCH = {"x86_64": "amd64", "aarch64": "arm64"}


def own_memory_cgroup():
    """A directory for a child memory cgroup, and the file of its peak, or None."""
    with open("/proc/self/cgroup") as f:
        lines = [line.rstrip("\n").split(":", 2) for line in f]
    for _, ctrl, path in lines:
        if "memory" in ctrl.split(","):
            base = "/sys/fs/cgroup/memory" + path
            if os.path.isdir(base):
                return base, "memory.max_usage_in_bytes"
    for _, ctrl, path in lines:
        if ctrl == "" and os.path.exists("/sys/fs/cgroup/cgroup.controllers"):
            return "/sys/fs/cgroup" + path, "memory.peak"
    return None


class Run:
    """One start of a container, inside its own memory cgroup where possible."""

    def __init__(self, container, cgroup_base):
        self.c = container
        self.cg = None
        if cgroup_base:
            base, self.peak_file = cgroup_base
            path = os.path.join(base, "zevo-measure-" + uuid.uuid4().hex[:12])
            try:
                os.mkdir(path)
                self.cg = path
            except OSError as e:
                print("measure: no memory cgroup of its own: %s" % e)

    def start(self):
        # Standard output and error go to files: a pipe nobody reads would stop the program.
        out = open(os.path.join(self.c.scratch, "stdout"), "wb")
        err = open(os.path.join(self.c.scratch, "stderr"), "wb")
        proc = self.c.start(stdout=out, stderr=err)
        if self.cg:
            # Charges from here on; the start-up itself is a few pages.
            with open(os.path.join(self.cg, "cgroup.procs"), "w") as f:
                f.write(str(proc.pid))
        # The peak resident set of the program itself: VmHWM, sampled until it
        # ends (wait4's ru_maxrss would include the Python process it was
        # forked from, before the exec).
        self.hwm = 0
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()
        return proc

    def _status(self):
        try:
            with open("/proc/%d/status" % self.c.proc.pid) as f:
                return dict(line.split(":", 1) for line in f)
        except OSError:
            return {}

    def _sample(self):
        while True:
            st = self._status()
            if "VmHWM" not in st:  # gone, or a zombie without memory
                if self.c.proc.returncode is not None or not st:
                    return
                time.sleep(0.005)
                continue
            self.hwm = max(self.hwm, int(st["VmHWM"].split()[0]))
            time.sleep(0.01)

    def rss_now(self):
        return int(self._status()["VmRSS"].split()[0])

    def end(self, stop=True):
        """Stops (SIGTERM) or waits for the program; (cpu seconds, peak RSS KiB,
        cgroup peak KiB or None, status)."""
        proc = self.c.proc
        if stop:
            proc.terminate()
        _, status, ru = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        self.sampler.join()
        self.c.release()
        peak = None
        if self.cg:
            with open(os.path.join(self.cg, self.peak_file)) as f:
                peak = int(f.read()) // 1024
            os.rmdir(self.cg)
        return ru.ru_utime + ru.ru_stime, self.hwm, peak, proc.returncode


def wait_port(port, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--arch", default="x86_64", choices=sorted(DEBARCH))
    ap.add_argument("--idle", type=float, default=60)
    ap.add_argument("--archive")
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    opts = ap.parse_args()
    podrun.enter(skip_status=1)

    scratch = tempfile.mkdtemp(prefix="pod-resources.")
    archive = opts.archive
    if not archive:
        subprocess.run(["bash", os.path.join(SOURCE, "scripts", "build-image.sh"),
                        opts.build, scratch], env=dict(os.environ, ARCHES=opts.arch),
                       check=True, stdout=subprocess.DEVNULL)
        archive = os.path.join(scratch, "zevo_%s_%s.oci.tar" % (
            open(os.path.join(SOURCE, "VERSION")).readline().strip(), DEBARCH[opts.arch]))
    rootfs, _, config = podrun.unpack(archive, os.path.join(scratch, "image"))
    docs = podrun.load_manifests(os.path.join(SOURCE, "deploy", "kubernetes"))
    pod = {"metadata.uid": str(uuid.uuid4()), "spec.nodeName": "bench-node",
           "metadata.name": "bench", "metadata.namespace": "oruvane"}
    emulator, extra = None, {}
    if opts.arch != os.uname().machine:
        sys.path.insert(0, os.path.join(SOURCE, "tests", "system"))
        emulator = os.environ.get("ZEVO_QEMU_AARCH64",
                                  "/var/cache/zevo-tools/bin/qemu-aarch64")
        # The emulator has neither seccomp nor Landlock (ENOSYS): both run
        # without, as the system tests run the units' settings there.
        extra = {"ZEVO_SECCOMP": "if-available", "ZEVO_LANDLOCK": "if-available"}
    cgroup = own_memory_cgroup()
    results = []
    n = [0]

    def container(name):
        n[0] += 1
        return podrun.Container(docs["DaemonSet/" + name], rootfs, config, pod,
                                os.path.join(scratch, "run%d" % n[0]), emulator, extra)

    def record(scenario, what, cpu, rss, peak, status, extra_text=""):
        results.append((scenario, what, cpu, rss, peak, status, extra_text))
        print("%-18s %-10s cpu %7.3f s  peak RSS %6d KiB  cgroup peak %s  status %s %s" % (
            scenario, what, cpu, rss, "%6d KiB" % peak if peak is not None else "   n/a",
            status, extra_text), flush=True)

    # node-console, idle
    r = Run(container("node-console"), cgroup)
    r.start()
    wait_port(18714)
    time.sleep(opts.idle)
    rss = r.rss_now()
    record("console-idle", "run", *r.end(), extra_text="(RSS at the end %d KiB)" % (rss))

    for conc, rounds in ((4, 3), (500, 1)):
        for i in range(rounds):
            r = Run(container("node-console"), cgroup)
            r.start()
            wait_port(18714)
            t0 = time.monotonic()
            ab = subprocess.run(["ab", "-q", "-n", "999", "-c", str(conc), "-s", "10",
                                 "http://127.0.0.1:18714/"], capture_output=True, text=True)
            secs = time.monotonic() - t0
            failed = [ln for ln in ab.stdout.splitlines() if ln.startswith("Failed requests")]
            # The connection of wait_port() was the first of the run's 1000.
            cpu, rss, peak, status = r.end(stop=False)
            record("console-ab-c%d" % conc, "run %d" % (i + 1), cpu, rss, peak, status,
                   "1000 connections in %.2f s, %s" % (secs, failed[0] if failed else ab.stderr[-200:]))

    # hostwatch, idle, then triggered
    r = Run(container("hostwatch"), cgroup)
    r.start()
    wait_port(18716)
    time.sleep(opts.idle)
    rss = r.rss_now()
    record("hostwatch-idle", "run", *r.end(), extra_text="(RSS at the end %d KiB)" % rss)

    r = Run(container("hostwatch"), cgroup)
    r.start()
    wait_port(18716)
    t0 = time.monotonic()
    for _ in range(1500):
        with socket.create_connection(("127.0.0.1", 18716), timeout=5) as s:
            s.recv(1)  # hostwatch closes once the observation is taken
    secs = time.monotonic() - t0
    rss = r.rss_now()
    record("hostwatch-trigger", "run", *r.end(),
           extra_text="1500 triggers in %.2f s (RSS at the end %d KiB)" % (secs, rss))
    subprocess.run(["rm", "-rf", scratch])


if __name__ == "__main__":
    main()
