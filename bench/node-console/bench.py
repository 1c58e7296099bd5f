#!/usr/bin/python3
"""Benchmark: node-console against nginx configured alike (one worker, sendfile)
and against a minimal C server that makes only the calls an answer needs (the
floor: accept, recv, open, fstat, read, send, close).

All three serve the demo assets (the five console files from one directory, the
two selmir client files from another) with the same headers, one request per
connection, on loopback. node-console runs with the deployed settings (the
ZEVO_* Environment= lines of deploy/node-console.service) in a private root laid
out like a deployed machine. Three workloads: the small demo files (four request
paths), a 200 KB asset and a 4 MB asset (console.js replaced). Each round runs ab
at concurrency 1 and 4 against every server in turn (the order rotates from
round to round). node-console ends after 1000 connections, so it is started
afresh for every round and then served its remaining connections (not measured)
so that it ends with status 0.

Reported per server and concurrency: throughput (requests / ab's own time), the
server's CPU time per request (utime + stime from /proc/PID/stat, and the
on-CPU time of /proc/PID/schedstat, which has nanosecond resolution), and the
peak resident set (VmHWM) of the serving process (the nginx worker).

usage: bench.py [--build DIR] [--rounds N] [--workloads small,200 KB,4 MB]
       (as root, in a private network namespace: unshare -n, loopback up)
"""
import argparse
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
ASSETS = os.path.join(ROOT, "assets")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import exchange  # noqa: E402
import unitenv  # noqa: E402

UNIT = os.path.join(ROOT, "deploy", "node-console.service")
SMALL_PATHS = ["/", "/console.css", "/console.js", "/selmir-client-runtime.js"]
# Workloads: name, size of console.js (None: the demo file), request paths,
# requests per ab run.
WORKLOADS = [("small", None, SMALL_PATHS, 960), ("200 KB", 200 * 1000, ["/console.js"], 960),
             ("4 MB", 4 * 1000 * 1000, ["/console.js"], 200)]
NGINX_PORT, FLOOR_PORT = 18721, 18722
TICK = os.sysconf("SC_CLK_TCK")


def listening(port):
    want = ":%04X" % port
    with open("/proc/net/tcp") as f:
        return any(r.split()[1].endswith(want) and r.split()[3] == "0A" for r in f.readlines()[1:])


def wait_listen(port, proc=None, secs=20):
    end = time.monotonic() + secs
    while not listening(port):
        if proc is not None and proc.poll() is not None:
            sys.exit("bench: server on port %d ended: %s" % (port, proc.communicate()))
        if time.monotonic() > end:
            sys.exit("bench: nothing listens on port %d" % port)
        time.sleep(0.02)


def cpu(pid):
    """(utime ticks, stime ticks, on-CPU nanoseconds) of a process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    with open("/proc/%d/schedstat" % pid) as f:
        ns = int(f.read().split()[0])
    return int(fields[11]), int(fields[12]), ns


def peak_rss(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


def ab(port, concurrency, paths, per_path):
    """Runs ab over the paths; returns (requests, seconds)."""
    total, secs = 0, 0.0
    for path in paths:
        r = subprocess.run(["ab", "-q", "-n", str(per_path), "-c", str(concurrency), "-s", "30",
                            "http://127.0.0.1:%d%s" % (port, path)],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
        out = r.stdout
        if r.returncode != 0 or "Non-2xx" in out:
            sys.exit("bench: ab failed on port %d %s:\n%s%s" % (port, path, out, r.stderr))
        failed = int(re.search(r"Failed requests:\s+(\d+)", out).group(1))
        done = int(re.search(r"Complete requests:\s+(\d+)", out).group(1))
        if failed or done != per_path:
            sys.exit("bench: ab on port %d %s: %d complete, %d failed\n%s" % (port, path, done, failed, out))
        total += done
        secs += float(re.search(r"Time taken for tests:\s+([\d.]+)", out).group(1))
    return total, secs


def finish_console(proc, port):
    """Serves node-console the rest of its 1000 connections (ab may have opened a few
    more than it counts); it must end with status 0."""
    while proc.poll() is None:
        try:
            exchange.exchange(port, b"GET /x HTTP/1.1\r\n\r\n", timeout=10)
        except OSError:
            time.sleep(0.01)
    out, err = proc.communicate(timeout=60)
    if proc.returncode != 0:
        sys.exit("bench: node-console ended with status %s: %r" % (proc.returncode, err))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--workloads", default="small,200 KB,4 MB")
    a = ap.parse_args()
    chosen = [w for w in WORKLOADS if w[0] in a.workloads.split(",")]
    for tool in ("ab", "nginx", "clang"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit("bench: %s is missing (bash scripts/setup.sh)" % tool)
    if os.geteuid() != 0:
        sys.exit("bench: run as root (node-console runs in a private root directory)")
    settings = unitenv.settings(UNIT)
    exec_start = shlex.split(dict(unitenv.read_unit(UNIT)["Service"])["ExecStart"])
    port = int(settings["ZEVO_CAP_RESOURCES_43"].split(",")[0].rsplit(":", 1)[1])
    for p in (port, NGINX_PORT, FLOOR_PORT):
        if listening(p):
            sys.exit("bench: port %d is taken" % p)
    console_bin = os.path.join(a.build, "x86_64", "bin", "node-console")
    if not os.path.exists(console_bin):
        sys.exit("bench: %s is missing (build first)" % console_bin)

    work = tempfile.mkdtemp(prefix="zevo-bench-")
    os.chmod(work, 0o755)  # the nginx worker runs as an unprivileged user
    procs = []
    try:
        # The served tree, laid out as on a deployed machine: the unit's asset
        # directory and /runtime/src inside world/.
        world = os.path.join(work, "world")
        asset_dir = exec_start[1]
        console_dir = os.path.join(world, asset_dir.lstrip("/"))
        client_dir = os.path.join(world, "runtime", "src")
        os.makedirs(console_dir)
        os.makedirs(client_dir)
        for name in ("index.html", "console.css", "console.js", "manifest.json", "favicon.svg"):
            shutil.copy(os.path.join(ASSETS, name), console_dir)
        for name in ("selmir-client-runtime.js", "selmir-client-consent.css"):
            shutil.copy(os.path.join(ASSETS, "runtime", "src", name), client_dir)
        os.makedirs(os.path.join(world, "zevo"))
        shutil.copy(console_bin, os.path.join(world, "zevo", "node-console"))

        floor_bin = os.path.join(work, "floor")
        subprocess.run(["clang", "-O2", "-o", floor_bin, os.path.join(HERE, "floor.c")], check=True)
        floor = subprocess.Popen([floor_bin, str(FLOOR_PORT), console_dir, client_dir])
        procs.append(floor)
        wait_listen(FLOOR_PORT, floor)

        with open(os.path.join(HERE, "nginx.conf.in")) as f:
            conf = f.read()
        for k, v in (("@WORK@", work), ("@ASSETS@", console_dir), ("@CLIENT@", client_dir),
                     ("@PORT@", str(NGINX_PORT))):
            conf = conf.replace(k, v)
        with open(os.path.join(work, "nginx.conf"), "w") as f:
            f.write(conf)
        nginx = subprocess.Popen(["nginx", "-c", os.path.join(work, "nginx.conf"),
                                  "-e", os.path.join(work, "error.log")])
        procs.append(nginx)
        wait_listen(NGINX_PORT, nginx)
        time.sleep(0.2)
        with open("/proc/%d/task/%d/children" % (nginx.pid, nginx.pid)) as f:
            workers = [int(p) for p in f.read().split()]
        if len(workers) != 1:
            sys.exit("bench: expected one nginx worker, found %r" % workers)
        nginx_worker = workers[0]

        def start_console():
            p = subprocess.Popen(["/zevo/node-console", asset_dir], env=settings,
                                 preexec_fn=lambda: (os.chroot(world), os.chdir("/")),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wait_listen(port, p)
            return p

        names = ["node-console", "nginx", "floor"]
        demo_js = os.path.join(ASSETS, "console.js")
        print("node-console benchmark: %d rounds; node-console with %s" % (
            a.rounds, " ".join("%s=%s" % kv for kv in sorted(settings.items()))))
        for wname, size, paths, requests in chosen:
            js = os.path.join(console_dir, "console.js")
            if size is None:
                shutil.copy(demo_js, js)
            else:
                with open(js, "wb") as f:
                    f.write(bytes((i * 7 + i // 251) & 0xFF for i in range(size)))
            per_path = requests // len(paths)
            # results[(name, c)] = [requests, seconds, ticks, ns, peak rss, user ticks]
            results = {(n, c): [0, 0.0, 0, 0, 0, 0] for n in names for c in (1, 4)}
            for rnd in range(a.rounds):
                for c in (1, 4):
                    order = names[rnd % 3:] + names[:rnd % 3]
                    for name in order:
                        console = None
                        if name == "node-console":
                            console = start_console()
                            procs.append(console)
                            pid, sport = console.pid, port
                        elif name == "nginx":
                            pid, sport = nginx_worker, NGINX_PORT
                        else:
                            pid, sport = floor.pid, FLOOR_PORT
                        u0, s0, n0 = cpu(pid)
                        req, secs = ab(sport, c, paths, per_path)
                        u1, s1, n1 = cpu(pid)
                        rss = peak_rss(pid)
                        if console is not None:
                            finish_console(console, port)
                            procs.remove(console)
                        r = results[(name, c)]
                        r[0] += req
                        r[1] += secs
                        r[2] += u1 - u0 + s1 - s0
                        r[3] += n1 - n0
                        r[4] = max(r[4], rss)
                        r[5] += u1 - u0
            report(wname, paths, per_path, names, results)
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(work, ignore_errors=True)


def report(wname, paths, per_path, names, results):
    print()
    print("workload %s: %d requests per server, concurrency and round, paths %s"
          % (wname, per_path * len(paths), " ".join(paths)))
    print("%-13s %3s %8s %12s %12s %12s %10s" % ("server", "c", "req/s", "cpu us/req",
                                                  "of it user", "cpu us/req", "peak RSS"))
    print("%-13s %3s %8s %12s %12s %12s %10s" % ("", "", "", "(stat)", "(stat)", "(schedstat)",
                                                  "KiB"))
    for c in (1, 4):
        for name in names:
            req, secs, ticks, ns, rss, user = results[(name, c)]
            print("%-13s %3d %8.0f %12.1f %12.1f %12.1f %10d" % (
                name, c, req / secs, ticks * 1e6 / TICK / req, user * 1e6 / TICK / req,
                ns / 1e3 / req, rss))
    for c in (1, 4):
        nc, ng, fl = (results[(n, c)] for n in names)
        print("c=%d: node-console/nginx: cpu per request %.2fx, throughput %.2fx; "
              "node-console/floor: cpu %.2fx; peak RSS %d KiB vs nginx worker %d KiB"
              % (c, (nc[3] / nc[0]) / (ng[3] / ng[0]), (nc[0] / nc[1]) / (ng[0] / ng[1]),
                 (nc[3] / nc[0]) / (fl[3] / fl[0]), nc[4], ng[4]))


if __name__ == "__main__":
    main()
