#!/usr/bin/python3
"""Instruction count per connection of node-console, from valgrind's callgrind.

Runs node-console under callgrind on a copy of the demo assets and serves it
its 1000 connections, one request each over the benchmark's paths in turn.
Instructions are counted only inside the runtime operations the console calls
per connection (COUNTED), so the figure is the runtime's share of a
connection (start-up's share of them is a few hundred instructions spread
over the 1000; the console's own code is not counted). Prints the
instructions per connection and the functions with the most of their own. Instruction counts do not depend on the machine's load, so
before/after comparisons of the runtime are stable to a fraction of a percent.

Valgrind before 3.20 does not know openat2: there the filesystem operation
finds no file and every request is answered 404, so the figure covers the
request path without the file read (accept, read, routing, the 404 writes,
close). The answers are counted and printed.

usage: callgrind.py [--build DIR] [--top N] [--keep FILE]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import exchange  # noqa: E402
ASSETS = os.path.join(ROOT, "assets")
# The selmir client files live under the absolute /runtime/src; outside a private
# root two other files of the asset directory stand in for them (same code path).
PATHS = ["/", "/console.css", "/console.js", "/favicon.svg"]
PORT = 18714
CONNECTIONS = 1000
# Runtime operations that node-console calls per connection; counting runs
# only inside them. String literals are left out: the console makes 65,000 of
# them at start-up and none per connection.
COUNTED = ["zevo_host_call", "zevo_str_concat", "zevo_str_slice", "zevo_str_eq", "zevo_str_len",
           "zevo_str_char_at", "zevo_scope_mark", "zevo_scope_release", "zevo_vec_count",
           "zevo_vec_new", "zevo_conj", "zevo_bytes_concat"]


def request(path, status):
    got = exchange.get(PORT, path, timeout=60, headers=b"Host: x\r\n")
    if not got.startswith(b"HTTP/1.1 "):
        sys.exit("callgrind: %s answered %r" % (path, got[:40]))
    code = got[9:12].decode()
    status[code] = status.get(code, 0) + 1


def wait_listen(proc, secs=120):
    want = ":%04X" % PORT
    end = time.monotonic() + secs
    while True:
        with open("/proc/net/tcp") as f:
            if any(r.split()[1].endswith(want) and r.split()[3] == "0A" for r in f.readlines()[1:]):
                return
        if proc.poll() is not None or time.monotonic() > end:
            sys.exit("callgrind: node-console did not start")
        time.sleep(0.1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--keep", help="copy the callgrind output file here")
    a = ap.parse_args()
    for tool in ("valgrind", "callgrind_annotate", "strace"):
        if not shutil.which(tool):
            sys.exit("callgrind: %s is missing (apt-get install valgrind)" % tool)
    binary = os.path.join(a.build, "x86_64", "bin", "node-console")
    work = tempfile.mkdtemp(prefix="zevo-callgrind-")
    proc = None
    try:
        console_dir = os.path.join(work, "console")
        client_dir = os.path.join(work, "runtime", "src")
        shutil.copytree(ASSETS, console_dir, ignore=shutil.ignore_patterns("runtime"))
        shutil.copytree(os.path.join(ASSETS, "runtime", "src"), client_dir)
        out = os.path.join(work, "callgrind.out")
        env = {"ZEVO_ALLOW": "35,37,38,43,44,46,47", "ZEVO_CAP_RESOURCES_43": "0.0.0.0:18714",
               "ZEVO_CAP_RESOURCES_35": console_dir + ":" + client_dir,
               # valgrind knows no seccomp, and its client stack cannot be grown
               # ahead of use by the pre-touch below a larger stack limit.
               "ZEVO_SECCOMP": "if-available", "ZEVO_STACK_BYTES": "65536"}
        # valgrind warns on every system call it does not know: a file, not a pipe
        err_file = open(os.path.join(work, "stderr"), "wb")
        # The runtime caps its address space at start-up far below what it has
        # reserved, so no mapping succeeds afterwards; valgrind, which maps more
        # memory as it meets new code, would then fail. strace makes the
        # resource-limit calls succeed without effect (user-space instructions
        # are the same either way).
        proc = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=setrlimit",
                                 "-e", "inject=setrlimit:retval=0", shutil.which("valgrind"), "--tool=callgrind", "--callgrind-out-file=" + out,
                                 "--collect-atstart=no"] + ["--toggle-collect=" + f for f in COUNTED] + [
                                 binary, console_dir], env=env,
                                stdout=subprocess.DEVNULL, stderr=err_file)
        wait_listen(proc)
        status = {}
        for i in range(CONNECTIONS):
            request(PATHS[i % len(PATHS)], status)
        proc.wait(timeout=120)
        err_file.close()
        if proc.returncode != 0:
            with open(os.path.join(work, "stderr"), errors="replace") as f:
                sys.exit("callgrind: node-console ended with status %s: %s"
                         % (proc.returncode, f.read()[-2000:]))
        if a.keep:
            shutil.copy(out, a.keep)
        ann = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=100", out], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        total = int(re.search(r"^([\d,]+) \(100.0%\)\s+PROGRAM TOTALS", ann, re.M).group(1)
                    .replace(",", ""))
        print("node-console under callgrind: %d connections over %s"
              % (CONNECTIONS, " ".join(PATHS)))
        print("answers: %s" % ", ".join("%s x%d" % kv for kv in sorted(status.items())))
        print("runtime instructions per connection: %.0f" % (total / CONNECTIONS))
        print("\nown instructions per connection, top %d:" % a.top)
        rows = re.findall(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(\S.*)$",
                          ann.split("PROGRAM TOTALS", 1)[1], re.M)
        for count, name in rows[:a.top]:
            name = re.sub(r"^\?\?\?:", "", re.sub(r" \[/.*\]$", "", name))
            print("%10.0f  %s" % (int(count.replace(",", "")) / CONNECTIONS, name))
    finally:
        if proc is not None and proc.poll() is None:
            proc.terminate()  # strace passes the signal on to valgrind
            proc.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
