"""The demo console in headless Chromium, served by the real node-console on the
architecture under test: the page must load under the console's security
headers with no console message and no policy violation. The screenshot is
kept as build/artifacts/console-<arch>.png."""
import os
import subprocess
import sys

import zevo
from test_node_console import PORT, ConsoleTest

CHECK = os.path.join(zevo.SOURCE, "tests", "assets", "check_browser.py")
ARTIFACTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(zevo.BIN))), "artifacts")


class Browser(ConsoleTest):
    def test_demo_console_loads_cleanly_in_chromium(self):
        self.need_private_root()  # the page needs the selmir client files from /runtime/src
        self.start()
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "console-%s.png" % zevo.ARCH)
        if os.path.exists(shot):
            os.unlink(shot)
        r = subprocess.run([sys.executable, CHECK, "--url", "http://127.0.0.1:%d" % PORT,
                            "--screenshot", shot], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=400)
        out = r.stdout.decode(errors="replace")
        if r.returncode == 77:
            self.skipTest(out.strip())
        self.assertEqual(r.returncode, 0, out)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertGreater(os.path.getsize(shot), 10000)
        # The console went on serving through all of it.
        self.assertIsNone(self.consoles[0].proc.poll())


if __name__ == "__main__":
    zevo.main()
