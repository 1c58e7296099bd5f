#!/usr/bin/python3
"""Compares the two ways of forwarding hostwatch's documents to a collector, on
a booted node (run by hand, as root, after `make build`):

  rsyslog   imjournal -> omrelp (disk-assisted queue) -> imrelp -> file, as
            deploy/ansible's roles set it up
  journal   systemd-journal-upload -> systemd-journal-remote (HTTP)

usage: bench/fleet-forward/measure.py [ARCH [ENGINE...]]   (x86_64; rsyslog journal)

Boots the fleet test system (tests/boot/fleet.py's image and machine), deploys
with the playbook once, then runs engines.sh in it: per engine the cost of
1000 documents (CPU time of collector and forwarder, collector disk bytes per
document), and what arrives after a collector outage, restarts and a kill of
the forwarder. Prints the FIGURE lines; they are kept in
build/artifacts/fleet-forward-ARCH/figures.txt. The times are those of an
emulated CPU (QEMU TCG): compare the engines with them, not hardware.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "boot"))
import fleet  # noqa: E402
import run  # noqa: E402


class Bench(fleet.Fleet):
    def __init__(self, arch, build, engines):
        super().__init__(arch, build, run.Report(arch), name="fleet-forward")
        self.engines = engines

    def scenario(self, deb):
        self.job("ssh")
        inv = self.inventory("fleet", {"node-1": fleet.GOOD_LABEL})
        status, seconds, recap, out = self.playbook("deploy", inv)
        if status != 0:
            self.rep.fail("deploy", fleet.tail(out))
            return
        self.job("engines", 5400, {"ENGINES": " ".join(self.engines)}, os.path.join(HERE, "engines.sh"))


def main(argv):
    arch = argv[1] if len(argv) > 1 else "x86_64"
    engines = argv[2:] or ["rsyslog", "journal"]
    build = os.path.join(SOURCE, "build")
    return Bench(arch, build, engines).main()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
