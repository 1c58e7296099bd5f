#!/usr/bin/python3
"""Load the console in headless Chromium under the console's security headers.

Without --url, the assets are served by serve_assets.py (the console's routes,
content types and header tail) on a free loopback port; with --url, an already
running server is used instead (for example node-console itself).

Fails when the browser reports any Content-Security-Policy violation or other
console message, when the page's scripts did not run, or when the page asks
for a path that the console does not serve.

usage: check_browser.py [--url http://127.0.0.1:PORT] [--screenshot FILE] [REPO_ROOT]
exit status: 0 pass, 1 fail, 77 chromium not installed (skip)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVED = {"/", "/index.html", "/console.css", "/console.js", "/manifest.json", "/favicon.svg",
          "/selmir-client-runtime.js", "/selmir-client-consent.css"}
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--enable-logging=stderr", "--v=0", "--window-size=1280,800"]

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


def chromium(binary, mode, url):
    """Runs one headless load; returns (stdout, console lines from the page)."""
    profile = tempfile.mkdtemp(prefix="zevo-chromium-")
    try:
        proc = subprocess.run([binary] + CHROMIUM_FLAGS + ["--user-data-dir=" + profile] + mode + [url],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=90)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    err = proc.stderr.decode("utf-8", "replace")
    console = [line for line in err.splitlines() if ":CONSOLE" in line or "Content Security Policy" in line]
    return proc.stdout.decode("utf-8", "replace"), console


def main(argv):
    url, shot, root = None, None, os.path.dirname(os.path.dirname(HERE))
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == "--url":
            url = args.pop(0).rstrip("/")
        elif a == "--screenshot":
            shot = os.path.abspath(args.pop(0))
        else:
            root = a
    binary = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not binary:
        print("SKIP: chromium is not installed")
        return 77

    server, log = None, None
    try:
        if url is None:
            log = tempfile.TemporaryFile(mode="w+")
            server = subprocess.Popen([sys.executable, os.path.join(HERE, "serve_assets.py"),
                                       os.path.join(root, "assets"), "0"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            first = server.stderr.readline()
            m = re.search(r"on 127\.0\.0\.1:(\d+)", first)
            if not m:
                fail("asset server did not start: " + first.strip())
                return 1
            url = "http://127.0.0.1:" + m.group(1)

        dom, console = chromium(binary, ["--dump-dom"], url + "/")
        for line in console:
            fail("browser console on /: " + line.strip())
        if not re.search(r'id="console-state"[^>]*>running<', dom):
            fail("console.js did not run (console-state is not 'running')")
        if not re.search(r'id="client-runtime"[^>]*>loaded, version ', dom):
            fail("selmir-client-runtime.js did not load")
        if re.search(r'id="consent"[^>]*\shidden', dom):
            fail("consent notice was not shown by the client runtime")

        # The icon opened on its own becomes a document under the same policy.
        _, console = chromium(binary, ["--dump-dom"], url + "/favicon.svg")
        for line in console:
            fail("browser console on /favicon.svg: " + line.strip())

        if shot:
            _, console = chromium(binary, ["--screenshot=" + shot, "--hide-scrollbars"], url + "/")
            for line in console:
                fail("browser console during screenshot: " + line.strip())
            print("screenshot: " + shot)
    finally:
        if server is not None:
            server.terminate()
            _, rest = server.communicate(timeout=10)
            requests = re.findall(r"^REQUEST (\S+) (\S+) ", rest, re.M)
            if not requests:
                fail("the browser made no requests")
            for method, path in requests:
                # Browsers probe /favicon.ico on their own for documents without an icon
                # link (the SVG opened on its own); the page itself never names it.
                if method == "GET" and path == "/favicon.ico":
                    continue
                if method != "GET" or path not in SERVED:
                    fail("page asked for an unserved request: %s %s" % (method, path))

    if failures:
        return 1
    print("browser check passed: " + url)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
