"""`make run` (scripts/run-demo.sh): the demo comes up and says so, and when a
service cannot start it fails with status 1, names the cause and the logs.
The demo runs this machine's own architecture; other architectures skip.
"""
import os
import socket
import subprocess
import tempfile
import threading
import http.server
import unittest

import zevo
from zevo import ZevoTest

SCRIPT = os.path.join(zevo.SOURCE, "scripts", "run-demo.sh")
BUILD = os.path.dirname(os.path.dirname(os.path.abspath(zevo.BIN)))


def native():
    return os.uname().machine == zevo.ARCH


class Demo(ZevoTest):
    def setUp(self):
        if not native():
            self.skipTest("the demo runs the machine's own architecture")
        self.dir = tempfile.TemporaryDirectory()
        os.chmod(self.dir.name, 0o777)

    def tearDown(self):
        self.dir.cleanup()

    def demo(self, seconds=2, preexec_fn=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DEMO_SECONDS": str(seconds),
               "DEMO_DIR": os.path.join(self.dir.name, "demo")}
        p = subprocess.run(["bash", SCRIPT, BUILD], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                           preexec_fn=preexec_fn)
        return p.returncode, p.stdout.decode(errors="replace").splitlines()

    def assertUp(self, status, lines):
        self.assertEqual(status, 0, lines)
        self.assertTrue(lines[0].startswith("demo: zevo "), lines)  # the banner comes first
        self.assertIn("demo: node console at http://127.0.0.1:18714/ (started again after every "
                      "1000 connections)", lines)
        obs = os.path.join(self.dir.name, "demo", "observations", "observation.json")
        with open(obs) as f:
            self.assertIn('"hostLabel":"demo-node"', f.read())

    def test_comes_up_and_stops(self):
        self.assertUp(*self.demo())

    def test_comes_up_without_root(self):
        if os.geteuid() != 0:
            self.skipTest("already runs without root")
        probe = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                "test", "-r", SCRIPT, "-a", "-x", os.path.join(zevo.BIN, "hostwatch"),
                                "-a", "-x", "/usr/bin/unshare"])
        if probe.returncode != 0:
            self.skipTest("the tree is not readable by an unprivileged user")
        userns = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 "unshare", "-Ur", "true"], stderr=subprocess.DEVNULL)
        if userns.returncode != 0:
            self.skipTest("this kernel allows no user namespaces to unprivileged users")

        def nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
        status, lines = self.demo(preexec_fn=nobody)
        self.assertUp(status, lines)
        if not os.path.isfile("/runtime/src/selmir-client-runtime.js"):
            with open(os.path.join(self.dir.name, "demo", "node-console.log")) as f:
                self.assertIn("running in a private root", f.read())

    def test_fails_with_the_reason_when_a_port_is_taken(self):
        # Another web server on the console's port: its page must not pass
        # for the console.
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *a):
                pass
        other = http.server.ThreadingHTTPServer(("0.0.0.0", 18714), Quiet)
        threading.Thread(target=other.serve_forever, daemon=True).start()
        try:
            status, lines = self.demo()
        finally:
            other.shutdown()
            other.server_close()
        self.assertEqual(status, 1, lines)
        self.assertTrue(lines[0].startswith("demo: zevo "), lines)
        self.assertIn("demo: node-console did not start (status 1)", lines)
        self.assertIn("demo:   socket-activate: cannot listen on 0.0.0.0:18714: Address already "
                      "in use", lines)
        self.assertNotIn("demo: node console at http://127.0.0.1:18714/ (started again after "
                         "every 1000 connections)", lines)

        # hostwatch's trigger port: the explanation line names it.
        taken = socket.socket()
        taken.bind(("127.0.0.1", 18716))
        taken.listen()
        try:
            status, lines = self.demo()
        finally:
            taken.close()
        self.assertEqual(status, 1, lines)
        self.assertIn("demo: hostwatch did not start (status 126)", lines)
        self.assertTrue(any(l.startswith('demo:   zevo: cannot listen on "127.0.0.1:18716": '
                                         "EADDRINUSE") for l in lines), lines)


if __name__ == "__main__":
    zevo.main()
