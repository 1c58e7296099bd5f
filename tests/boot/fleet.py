#!/usr/bin/python3
"""Fleet checks on a booted test system (CTest fleet.x86_64): the Ansible
roll-out of deploy/ansible/ over SSH, and the forwarding of hostwatch's
documents to the collector.

usage: fleet.py ARCH BUILD
       fleet.py image ARCH      build or find the fleet image (CTest fleet.image.ARCH)

One machine, booted once from the fleet image (the boot image plus
openssh-server, python3 and python3-apt for Ansible, rsyslog and rsyslog-relp
for the forwarding), with its SSH port forwarded to a free loopback port of
this machine and a key made for this run. The inventory names the machine
twice: as the node "node-1" and as the collector. In order:

  ansible   labels that break the rule are refused before any host is touched
            (nothing on the machine changed, no SSH login); the first run
            installs and enables everything; a second run changes nothing; a
            newer package replaces the old one and restarts both services while
            clients of the console all get answers, the console's socket never
            restarted;
  forward   with the collector stopped, 100 observations are taken; once it
            runs again every document arrives, each valid against the schema,
            repeats (if any) removed by hostwatch-dedupe; the same across
            restarts of the node's forwarder while documents flow.

Check lines are printed as they end ("PASS name" / "FAIL name: ..."), with
figures (run times, counts). The Ansible output, the collected documents and
on failure the serial log, journal and job outputs are kept in
BUILD/artifacts/fleet-ARCH/. Exit status 0 when every check passed, 1
otherwise, 77 when the image is missing and cannot be built here (not root).
ZEVO_BOOT_KEEP=1 leaves the machine running at the end (inventory and key in
BUILD/fleet/ARCH/). ZEVO_BOOT_DROPINS=DIR installs DIR's UNIT.conf files as
drop-ins (zz-local.conf) once the refused run is checked, before the first
run: a unit change tried without a new package, as with run.py.
"""
import glob
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import bootvm  # noqa: E402
import run  # noqa: E402

# The image's packages besides tests/boot/packages.txt (a cache key of their own).
PACKAGES = ["openssh-server", "python3", "python3-apt", "rsyslog", "rsyslog-relp", "logrotate",
            "systemd-journal-remote"]
PLAYBOOK = os.path.join(SOURCE, "deploy", "ansible", "site.yml")
DEDUPE = os.path.join(SOURCE, "deploy", "hostwatch-dedupe.py")
SCHEMA = os.path.join(SOURCE, "schema", "observation.schema.json")
GOOD_LABEL = "fleet-node-1"
# Labels that break the rule (1 to 64 bytes of a-z, 0-9, "-"); None: not set.
BAD_LABELS = [
    ("empty", ""),
    ("upper-case", "Node-1"),
    ("underscore", "node_1"),
    ("65-bytes", "a" * 65),
    ("space", "node 1"),
    ("newline-at-end", "node-1\n"),
    ("non-ascii", "n\u00f6de-1"),
    ("number", 17.5),
    ("unset", None),
]
# A label of exactly 64 bytes is good: the longest there is.
LONGEST_LABEL = "b" * 64
RECAP = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)")
BOOT_TIMEOUT = {"x86_64": 420, "aarch64": 720}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def upgrade_package(deb, out):
    """The same package under a higher version: what a new release looks like
    to dpkg and apt (its programs are this build's)."""
    tree = os.path.join(out, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control) as f:
        text = f.read()
    version = re.search(r"^Version: (.*)$", text, re.M).group(1)
    new = version + "+upgrade1"
    with open(control, "w") as f:
        f.write(text.replace("Version: " + version, "Version: " + new))
    arch = re.search(r"^Architecture: (.*)$", text, re.M).group(1)
    target = os.path.join(out, "zevo_%s_%s.deb" % (new, arch))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", tree, target],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return version, new


class Fleet:
    def __init__(self, arch, build, rep, name="fleet"):
        self.arch = arch
        self.build = build
        self.rep = rep
        # NAME keeps the work and artifacts of other users of the class (the
        # engines' bench) apart from the test's.
        self.work = os.path.join(build, name, arch)
        self.artifacts = os.path.join(build, "artifacts", "%s-%s" % (name, arch))
        self.key = os.path.join(self.work, "key")
        self.port = None
        self.m = None
        self.runs = 0
        self.deb_dir = os.path.join(self.work, "deb")

    # ---- the machine and its jobs -----------------------------------------------------------

    def job(self, name, limit=300, env=None, path=None):
        """Runs tests/boot/fleet/NAME.sh (or PATH) in the guest (ENV as shell
        variables before it) and takes its CHECK/FIGURE/NOTE lines."""
        with open(path or os.path.join(HERE, "fleet", name + ".sh")) as f:
            script = f.read()
        head = "".join("%s=%s\n" % (k, shquote(v)) for k, v in (env or {}).items())
        started = time.monotonic()
        result = self.m.job(name, head + script, limit)
        self.rep.say("job %s: %.0f s" % (name, time.monotonic() - started))
        self.rep.take(name, result)
        return result

    # ---- Ansible ------------------------------------------------------------------------------

    def inventory(self, name, nodes):
        """Writes a YAML inventory: NODES (name -> label, None for none) on
        the machine, and the machine as the collector."""
        common = {"ansible_host": "127.0.0.1", "ansible_port": self.port, "ansible_user": "root",
                  "ansible_ssh_private_key_file": self.key,
                  "ansible_ssh_common_args": "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                                             "-o LogLevel=ERROR -o ConnectTimeout=30"}
        hosts = {}
        for host, label in nodes.items():
            hosts[host] = dict(common)
            if label is not None:
                hosts[host]["hostwatch_label"] = label
        pki = os.path.join(self.work, "pki")
        inv = {"all": {
            "vars": {"hostwatch_relp_ca": os.path.join(pki, "ca.pem"),
                     "hostwatch_relp_cert": os.path.join(pki, "{{ inventory_hostname }}.pem"),
                     "hostwatch_relp_key": os.path.join(pki, "{{ inventory_hostname }}.key")},
            "children": {
                "nodes": {"hosts": hosts, "vars": {"hostwatch_collector": "127.0.0.1",
                                                   "hostwatch_collector_name": "collector-1.fleet.test"}},
                "collector": {"hosts": {"collector-1": dict(common)}}}}}
        path = os.path.join(self.work, name + ".yml")
        with open(path, "w") as f:
            json.dump(inv, f, indent=1)     # JSON is YAML
        return path

    def certificates(self, hosts):
        """The fleet's CA and a certificate per host for RELP over TLS, as
        docs/fleet.md makes them: HOSTS maps inventory names to the DNS name
        their certificate carries."""
        pki = os.path.join(self.work, "pki")
        os.makedirs(pki, exist_ok=True)

        def openssl(*args):
            subprocess.run(["openssl", *args], check=True, cwd=pki, capture_output=True)
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=zevo fleet test CA")
        for host, name in hosts.items():
            with open(os.path.join(pki, host + ".ext"), "w") as f:
                f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth,clientAuth\n" % name)
            openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", host + ".key", "-out", host + ".csr", "-subj", "/CN=" + name)
            openssl("x509", "-req", "-in", host + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-CAcreateserial", "-days", "30", "-out", host + ".pem", "-extfile", host + ".ext")

    def playbook(self, title, inventory, extra=()):
        """Runs the playbook; returns (status, seconds, {host: (ok, changed,
        unreachable, failed)}). The output is kept in the artifacts."""
        self.runs += 1
        env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(SOURCE, "deploy", "ansible", "ansible.cfg"),
                   ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", ANSIBLE_LOCAL_TEMP=os.path.join(self.work, "tmp"),
                   ANSIBLE_SSH_CONTROL_PATH_DIR=os.path.join(self.work, "cp"),
                   # each task's time in the kept output
                   ANSIBLE_CALLBACKS_ENABLED="ansible.posix.profile_tasks")
        # The packages: this run's own (the playbook's default is build/deb);
        # a later -e (the upgrade's) wins.
        cmd = ["ansible-playbook", "-i", inventory, PLAYBOOK, "-e", "zevo_deb_dir=%s" % self.deb_dir, *extra]
        started = time.monotonic()
        r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=1800)
        seconds = time.monotonic() - started
        log = os.path.join(self.artifacts, "ansible-%d-%s.log" % (self.runs, title))
        with open(log, "w") as f:
            f.write("$ %s\n\n%s" % (" ".join(cmd), r.stdout))
        recap = {}
        for line in r.stdout.splitlines():
            mt = RECAP.match(line)
            if mt:
                recap[mt.group(1)] = tuple(int(x) for x in mt.group(2, 3, 4, 5))
        self.rep.say("ansible-playbook (%s): status %d in %.0f s; %s" %
                     (title, r.returncode, seconds,
                      ", ".join("%s ok=%d changed=%d unreachable=%d failed=%d" % ((h,) + v)
                                for h, v in sorted(recap.items()))))
        return r.returncode, seconds, recap, r.stdout

    def check(self, name, ok, why=""):
        if ok:
            self.rep.passed.append(name)
            self.rep.say("PASS " + name)
        else:
            self.rep.fail(name, why)

    # ---- the checks ---------------------------------------------------------------------------

    def bad_labels(self):
        nodes = {"bad-%s" % n: label for n, label in BAD_LABELS}
        nodes["good-longest"] = LONGEST_LABEL
        inv = self.inventory("bad-labels", nodes)
        status, seconds, recap, out = self.playbook("bad-labels", inv)
        wrong = [h for h in nodes if h.startswith("bad-") and recap.get(h, (0, 0, 0, 0))[3] != 1]
        wrong += [h for h in recap if recap[h][1] != 0]
        if recap.get("good-longest", (0, 0, 0, 1))[3] != 0:
            wrong.append("good-longest")
        self.check("ansible: labels that break the rule are refused, each named, and the run ends before any change",
                   status != 0 and not wrong and "collector-1" not in recap,
                   "status %d; hosts wrong: %s; recap %s" % (status, wrong, recap))
        self.rep.figures.append("ansible_bad_labels_s %.0f" % seconds)
        self.job("untouched")

    def dropins(self):
        src = os.environ.get("ZEVO_BOOT_DROPINS")
        if not src:
            return
        shutil.copytree(src, os.path.join(self.m.share, "dropins"))
        self.rep.say("ZEVO_BOOT_DROPINS=%s: the units run with these drop-ins, not as shipped" % src)
        script = """for f in "$ZEVO_SHARE"/dropins/*.conf; do
  unit=$(basename "$f" .conf)
  mkdir -p "/etc/systemd/system/$unit.d"
  cp "$f" "/etc/systemd/system/$unit.d/zz-local.conf"
  echo "NOTE running $unit with the developer's drop-in: $(grep -v '^#' "$f" | tr '\\n' ' ')"
done
"""
        for line in self.m.job("dropins", script, 120).output.splitlines():
            if line.startswith("NOTE "):
                self.rep.notes.append(line[5:])
                self.rep.say("note " + line[5:])

    def first_and_second(self, inv):
        status, seconds, recap, out = self.playbook("first", inv)
        changed = sum(v[1] for v in recap.values())
        self.check("ansible: the first run installs and enables everything (health checks passed)",
                   status == 0 and changed > 0 and all(v[3] == 0 and v[2] == 0 for v in recap.values())
                   and set(recap) == {"node-1", "collector-1"},
                   "status %d, recap %s; output ends:\n%s" % (status, recap, tail(out)))
        self.rep.figures.append("ansible_first_run_s %.0f (changed=%d)" % (seconds, changed))
        if status != 0:
            return False
        self.job("deployed", env={"LABEL": GOOD_LABEL})
        status, seconds, recap, out = self.playbook("second", inv)
        self.check("ansible: a second run changes nothing (changed=0)",
                   status == 0 and recap and all(v[1] == 0 and v[3] == 0 for v in recap.values()),
                   "status %d, recap %s; changed tasks:\n%s" % (status, recap, changed_tasks(out)))
        self.rep.figures.append("ansible_second_run_s %.0f" % seconds)
        return True

    def upgrade(self, inv, deb):
        up = os.path.join(self.work, "upgrade")
        os.makedirs(up, exist_ok=True)
        old, new = upgrade_package(deb, up)
        self.job("clients-start")
        status, seconds, recap, out = self.playbook(
            "upgrade", inv, ["-e", "zevo_deb_dir=%s" % up, "-e", "zevo_version=%s" % new])
        self.check("ansible: the upgrade to %s runs" % new,
                   status == 0 and all(v[3] == 0 and v[2] == 0 for v in recap.values()),
                   "status %d, recap %s; output ends:\n%s" % (status, recap, tail(out)))
        self.rep.figures.append("ansible_upgrade_run_s %.0f" % seconds)
        self.job("upgraded", env={"OLD": old, "NEW": new, "LABEL": GOOD_LABEL})

    def forward(self):
        self.job("outage", limit=900)
        self.job("restart", limit=900)
        # Every line the collector wrote, checked here against the schema.
        got = os.path.join(self.m.share, "collected.jsonl")
        shutil.copy(got, os.path.join(self.artifacts, "collected.jsonl"))
        self.check("forward: every line at the collector is a document valid against the schema",
                   *validate(got))
        r = subprocess.run([sys.executable, DEDUPE, "--summary", got], capture_output=True, text=True)
        self.rep.figures.append("collector_file %s" % r.stdout.strip())

    # ---- the whole run ------------------------------------------------------------------------

    def main(self):
        shutil.rmtree(self.work, ignore_errors=True)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.work)
        os.makedirs(self.artifacts)
        try:
            image = bootvm.image(self.arch, PACKAGES)
        except bootvm.Skip as e:
            print("fleet.%s: skipped: %s" % (self.arch, e))
            return 77
        self.rep.say("image %s" % image)
        deb = run.build_package(self.arch, self.build, self.deb_dir)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "zevo-fleet-test", "-f", self.key],
                       check=True)
        self.certificates({"node-1": "node-1.fleet.test", "collector-1": "collector-1.fleet.test"})
        self.port = free_port()
        self.m = bootvm.Machine(self.arch, os.path.join(self.work, "vm"), image, hostfwd=[(self.port, 22)],
                                outlive=os.environ.get("ZEVO_BOOT_KEEP") == "1")
        shutil.copytree(os.path.join(HERE, "checks"), os.path.join(self.m.share, "checks"))
        shutil.copytree(os.path.join(HERE, "fleet"), os.path.join(self.m.share, "fleet"))
        shutil.copy(self.key + ".pub", os.path.join(self.m.share, "key.pub"))
        try:
            info = self.m.boot(timeout=BOOT_TIMEOUT[self.arch])
        except bootvm.Error as e:
            self.rep.fail("boot", str(e))
            return self.finish()
        self.rep.say("booted: %s after %s s; SSH on 127.0.0.1:%d" % (info.get("state"), info["wall"], self.port))
        self.rep.figures.append("boot_wall_s %s" % info["wall"])
        try:
            self.scenario(deb)
        except bootvm.Error as e:
            self.rep.fail("machine", str(e))
        except Exception:  # a fault of the harness: reported, and the machine still powered off
            self.rep.fail("harness", traceback.format_exc())
        return self.finish()

    def scenario(self, deb):
        self.job("ssh")
        self.bad_labels()
        self.dropins()
        inv = self.inventory("fleet", {"node-1": GOOD_LABEL})
        if self.first_and_second(inv):
            self.upgrade(inv, deb)
            self.forward()

    def finish(self):
        total = time.monotonic() - self.rep.t0
        keep = os.environ.get("ZEVO_BOOT_KEEP") == "1"
        if self.m is not None and self.m.running():
            try:
                self.m.job("journal", "journalctl -b --no-pager -o short-monotonic >\"$ZEVO_SHARE/journal.txt\"\n", 120)
            except bootvm.Error:
                pass
            if keep:
                self.rep.say("ZEVO_BOOT_KEEP=1: the machine keeps running; inventory %s; %s stop %s" %
                             (os.path.join(self.work, "fleet.yml"), os.path.join(HERE, "bootvm.py"), self.m.work))
            elif not self.m.poweroff(120):
                self.rep.fail("power-off", "the guest did not power off within 120 s (killed)")
        with open(os.path.join(self.artifacts, "figures.txt"), "w") as f:
            f.write("".join(x + "\n" for x in self.rep.figures))
            f.write("".join("note: " + x + "\n" for x in self.rep.notes))
            f.write("total_s %.0f\n" % total)
        if self.rep.failed and self.m is not None:
            shutil.copy(self.m.serial, self.artifacts)
            for p in glob.glob(os.path.join(self.m.share, "journal*.txt")):
                shutil.copy(p, self.artifacts)
            shutil.copytree(self.m.jobs, os.path.join(self.artifacts, "jobs"), dirs_exist_ok=True)
        print()
        print("fleet.%s figures:" % self.arch)
        for x in self.rep.figures:
            print("  " + x)
        for name in self.rep.failed:
            print("  failed: " + name)
        print("fleet.%s checks: %d passed, %d failed in %.0f s; logs in %s" %
              (self.arch, len(self.rep.passed), len(self.rep.failed), total, self.artifacts))
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)
        return 1 if self.rep.failed else 0


def shquote(v):
    return "'" + str(v).replace("'", "'\\''") + "'"


def tail(text, n=25):
    return "\n".join(text.splitlines()[-n:])


def changed_tasks(out):
    """The task headers of the tasks that reported changed (default callback)."""
    lines, task = [], ""
    for line in out.splitlines():
        if line.startswith("TASK ["):
            task = line
        elif line.startswith("changed:"):
            lines.append("%s %s" % (task, line))
    return "\n".join(lines[:10]) or tail(out)


def validate(path):
    """(ok, why): every line of PATH is a document the schema accepts."""
    import jsonschema
    with open(SCHEMA) as f:
        schema = json.load(f)
    v = jsonschema.Draft202012Validator(schema)
    bad, n = [], 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for i, line in enumerate(f, 1):
            n += 1
            try:
                doc = json.loads(line)
            except ValueError as e:
                bad.append("line %d is not JSON (%s): %r" % (i, e, line[:120]))
                continue
            errors = sorted(v.iter_errors(doc), key=str)
            if errors:
                bad.append("line %d: %s" % (i, errors[0].message))
    if n == 0:
        return False, "the collector's file is empty"
    return not bad, "%d of %d lines:\n%s" % (len(bad), n, "\n".join(bad[:8]))


def main(argv):
    if len(argv) == 3 and argv[1] == "image" and argv[2] in bootvm.QEMU:
        try:
            print(bootvm.image(argv[2], PACKAGES))
        except bootvm.Skip as e:
            print("fleet.image.%s: skipped: %s" % (argv[2], e))
            return 77
        except bootvm.Error as e:
            print("fleet.image.%s: %s" % (argv[2], e))
            return 1
        return 0
    if len(argv) != 3 or argv[1] not in bootvm.QEMU:
        sys.stderr.write(__doc__)
        return 2
    arch, build = argv[1], os.path.abspath(argv[2])
    return Fleet(arch, build, run.Report(arch)).main()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
