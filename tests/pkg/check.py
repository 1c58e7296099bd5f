#!/usr/bin/python3
"""Checks of what an operator installs: manual pages, systemd units, the
installed tree and the Debian packages.

usage: check.py man|units|install|deb|dist SOURCE BUILD [ARCH]

Exit status 0 when every check passed, 1 when one failed (each failure is
printed), 77 when a tool the check needs is missing (CTest counts it skipped).
The install, unit and package checks run the Makefile's install-only,
uninstall and deb-only targets on the finished build into a fresh directory
under BUILD. The dist check makes the source tarball of the checked-out commit
(make dist), unpacks it, builds the programs of ARCH from it and compares the
package built from it with the checkout's, byte for byte (skipped when the
tree has uncommitted changes, which the tarball would leave out).
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# Security exposure that a unit must not exceed, in systemd-analyze's scale of
# 0 to 100 (shown as 0.0 to 10.0). The units scored 1.1 (hostwatch) and 1.2
# (node-console), "OK", with systemd 252 when the check was written. The score
# moves little per setting because the settings overlap, so the limit is
# tight: 1.3 is crossed when one of DynamicUser=, CapabilityBoundingSet=,
# SystemCallFilter= or RestrictAddressFamilies= goes.
EXPOSURE_LIMIT = 13

# The programs installed for each architecture and their ELF machine numbers.
PROGRAMS = ("node-console", "hostwatch", "zevo-runner")
ELF_MACHINE = {"x86_64": 62, "aarch64": 183}
DEB_ARCH = {"x86_64": "amd64", "aarch64": "arm64"}


class Checks:
    def __init__(self, source, build):
        self.source = source
        self.build = build
        with open(os.path.join(source, "VERSION")) as f:
            self.version = f.readline().strip()
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok

    def finish(self, name):
        for f in self.failures:
            print(f"FAIL {name}: {f}")
        if not self.failures:
            print(f"{name}: all checks passed")
        return 1 if self.failures else 0

    def scratch(self, name):
        os.makedirs(os.path.join(self.build, "pkg-tests"), exist_ok=True)
        return tempfile.mkdtemp(prefix=name + ".", dir=os.path.join(self.build, "pkg-tests"))

    def make(self, *args, env=None):
        """Runs a Makefile target of the source tree on this build."""
        e = dict(os.environ if env is None else env)
        for k in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS"):
            e.pop(k, None)
        r = subprocess.run(["make", "--no-print-directory", "-C", self.source,
                            f"BUILD={self.build}", *args],
                           env=e, capture_output=True, text=True)
        self.expect(r.returncode == 0,
                    f"make {' '.join(args)} failed ({r.returncode}): {r.stderr.strip()}")
        return r.returncode == 0


def pages(build):
    root = os.path.join(build, "man")
    return sorted(os.path.join(d, f) for d, _, fs in os.walk(root)
                  for f in fs if re.fullmatch(r"man[0-9]", os.path.basename(d)) and
                  re.fullmatch(r".+\.[0-9]", f))


def roff_text(path):
    """The page's source with the escapes the pages use turned into text."""
    with open(path) as f:
        text = f.read()
    text = re.sub(r"\\f[BIRP]", "", text)
    return text.replace("\\-", "-").replace("\\e", "\\")


def runtime_literals(source):
    """Every string literal of the runtime's sources."""
    found = set()
    for d, _, fs in os.walk(os.path.join(source, "runtime")):
        for f in fs:
            if f.endswith((".cpp", ".h")):
                with open(os.path.join(d, f), errors="replace") as fh:
                    found.update(re.findall(r'"((?:[^"\\\n]|\\.)*)"', fh.read()))
    return found


# ---- manual pages -----------------------------------------------------------

def check_man(c):
    if shutil.which("man") is None:
        print("man is not installed")
        return SKIP
    found = pages(c.build)
    names = {os.path.basename(p) for p in found}
    for want in ("zevo.7", "node-console.8", "hostwatch.8", "zevo-runner.1"):
        c.expect(want in names, f"{want} was not built")
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    for page in found:
        r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                           env=env, capture_output=True, text=True)
        c.expect(r.returncode == 0 and r.stderr == "",
                 f"{page}: man --warnings: status {r.returncode}\n{r.stderr}")
        with open(page) as f:
            th = next((line for line in f if line.startswith(".TH ")), "")
        c.expect(f'"zevo {c.version}"' in th, f"{page}: the .TH line does not carry zevo {c.version}")

    zevo7 = [p for p in found if os.path.basename(p) == "zevo.7"]
    if not zevo7:
        return c.finish("man")
    text = roff_text(zevo7[0])
    literals = runtime_literals(c.source)

    # Every setting the runtime looks up has an entry, and every entry is read.
    read = {s[:-1] for s in literals if re.fullmatch(r"ZEVO_[A-Z0-9_]+=", s)}
    env_section = text.split("\n.SH ENVIRONMENT\n", 1)[-1].split("\n.SH ", 1)[0]
    documented = set(re.findall(r"^\.TP\n\.BI? (ZEVO_[A-Z0-9_]+)=", env_section, re.M))
    for name in sorted(read - documented):
        c.failures.append(f"zevo(7) has no entry for {name} under ENVIRONMENT "
                          "(copy an entry of man/zevo.7.in)")
    for name in sorted(documented - read):
        c.failures.append(f"zevo(7) documents {name}, which the runtime does not read")
    for name in sorted(documented):
        entry = re.search(r"^\.BI? " + name + r"=.*?(?=^\.TP\n\.BI? ZEVO_|\Z)",
                          env_section, re.M | re.S).group(0)
        for item in ("Value", "Absent", "Bad value"):
            c.expect(f"\n{item}\n" in entry, f"zevo(7): the entry for {name} lacks '{item}'")

    # Every reason, operation and message the runtime writes appears in the page.
    words = {s for s in literals if re.fullmatch(r"[a-z0-9]+/[a-z0-9-]+", s)}
    words |= {s for s in literals if s.endswith("-exhausted")}
    messages = {s.removesuffix("\\n") for s in literals if re.match(r"zevo-[a-z]+: ", s)}
    for w in sorted(words | messages):
        c.expect(w in text, f"zevo(7) does not mention '{w}'")
    return c.finish("man")


# ---- systemd units ------------------------------------------------------------

def check_units(c):
    if shutil.which("systemd-analyze") is None:
        print("systemd-analyze is not installed")
        return SKIP
    # Installed for a prefix of their own, the units name programs that exist.
    prefix = c.scratch("units")
    if not c.make("install-only", f"PREFIX={prefix}"):
        return c.finish("units")
    unitdir = os.path.join(prefix, "lib/systemd/system")
    units = sorted(os.path.join(unitdir, u) for u in os.listdir(unitdir))
    services = [u for u in units if u.endswith(".service")]
    c.expect(len(services) >= 2, f"fewer than two services in {unitdir}")
    # Every unit names its manual pages (Documentation=man:...), which verify
    # looks up with man: in the manual tree installed beside the units, as on
    # a machine with the package.
    for unit in units:
        with open(unit) as f:
            docs = re.findall(r"^Documentation=(.*)$", f.read(), re.M)
        c.expect(any("man:" in d for d in docs),
                 f"{os.path.basename(unit)} names no manual page in Documentation=")
    # verify reports problems on standard error without failing: both count.
    r = subprocess.run(["systemd-analyze", "verify", *units], capture_output=True, text=True,
                       env=dict(os.environ, SYSTEMD_UNIT_PATH=unitdir + ":",
                                MANPATH=os.path.join(prefix, "share/man")))
    c.expect(r.returncode == 0 and r.stderr.strip() == "",
             f"systemd-analyze verify: status {r.returncode}\n{r.stderr}")
    for unit in services:
        r = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager",
                            f"--threshold={EXPOSURE_LIMIT}", unit],
                           capture_output=True, text=True)
        level = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\S+)", r.stdout)
        shown = f"{level.group(1)} {level.group(2)}" if level else "unknown"
        print(f"{os.path.basename(unit)}: exposure {shown}")
        c.expect(level is not None and r.returncode == 0,
                 f"{os.path.basename(unit)}: exposure {shown} is above "
                 f"{EXPOSURE_LIMIT / 10:.1f}\n{r.stderr}")
    shutil.rmtree(prefix)
    return c.finish("units")


# ---- installed tree -------------------------------------------------------------

def elf_machine(path):
    with open(path, "rb") as f:
        head = f.read(20)
    return int.from_bytes(head[18:20], "little") if head[:4] == b"\x7fELF" else None


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def check_install(c, arch):
    # (PREFIX, units directory): the default and the prefix of the packages.
    cases = [("/usr/local", "/usr/local/lib/systemd/system"), ("/usr", "/lib/systemd/system")]
    for prefix, unitdir in cases:
        dest = c.scratch(f"install-{arch}")
        if not c.make("install-only", f"DESTDIR={dest}", f"PREFIX={prefix}", f"ARCH={arch}"):
            continue
        at = lambda p: dest + p  # noqa: E731
        label = f"PREFIX={prefix} ARCH={arch}"

        for p in PROGRAMS:
            path = at(f"{prefix}/bin/{p}")
            if not c.expect(os.path.isfile(path), f"{label}: {prefix}/bin/{p} missing"):
                continue
            c.expect(os.stat(path).st_mode & 0o777 == 0o755, f"{label}: {p} is not mode 0755")
            c.expect(elf_machine(path) == ELF_MACHINE[arch], f"{label}: {p} is not an {arch} program")
            with open(path, "rb") as f:
                c.expect(f"zevo {c.version}\0".encode() in f.read(),
                         f"{label}: {p} does not carry 'zevo {c.version}'")

        share = f"{prefix}/share/oruvane"
        c.expect(os.path.isfile(at(f"{share}/schema/observation.schema.json")) and
                 same_bytes(at(f"{share}/schema/observation.schema.json"),
                            os.path.join(c.source, "schema/observation.schema.json")),
                 f"{label}: the observation schema is missing or differs")
        assets = os.path.join(c.source, "assets")
        for d, _, fs in os.walk(assets):
            for f in fs:
                rel = os.path.relpath(os.path.join(d, f), assets)
                got = at(f"{share}/console/{rel}")
                c.expect(os.path.isfile(got) and same_bytes(got, os.path.join(d, f)),
                         f"{label}: console file {rel} is missing or differs")
        for page in ("man1/zevo-runner.1", "man7/zevo.7", "man8/node-console.8",
                     "man8/hostwatch.8"):
            c.expect(os.path.isfile(at(f"{prefix}/share/man/{page}")), f"{label}: {page} missing")
        for d in ("README.md", "deploy.md"):
            c.expect(os.path.isfile(at(f"{prefix}/share/doc/zevo/{d}")), f"{label}: doc {d} missing")

        # The units name the installed program and console, and nothing of another prefix.
        units = at(unitdir)
        names = sorted(os.listdir(units)) if os.path.isdir(units) else []
        c.expect({"node-console.service", "hostwatch.service"} <= set(names),
                 f"{label}: units missing from {unitdir}: {names}")
        for name in names:
            with open(os.path.join(units, name)) as f:
                text = f.read()
            if prefix != "/usr/local":
                c.expect("/usr/local/" not in text, f"{label}: {name} still names /usr/local/")
            for path in re.findall(r"(?<![\w/])(" + re.escape(prefix) + r"/[\w./-]+)", text):
                c.expect(os.path.exists(at(path)), f"{label}: {name} names {path}, not installed")
        execs = " ".join(open(os.path.join(units, n)).read() for n in names)
        for p in ("node-console", "hostwatch"):
            c.expect(f"ExecStart={prefix}/bin/{p} " in execs, f"{label}: no unit starts {prefix}/bin/{p}")
        check_uninstall(c, dest, prefix, unitdir, arch, label)
        shutil.rmtree(dest)
    return c.finish(f"install.{arch}")


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, fs in os.walk(root) for f in fs)


def check_uninstall(c, dest, prefix, unitdir, arch, label):
    """`make uninstall` with the install's settings removes every file the
    install put and nothing else: other programs' files beside ours (and one
    left in our console directory) stay as they were."""
    others = {f"{prefix}/bin/other-tool": b"#!/bin/sh\n",
              f"{unitdir}/other.service": b"[Service]\nExecStart=/bin/true\n",
              f"{prefix}/share/man/man7/other.7": b".TH OTHER 7\n",
              f"{prefix}/share/oruvane/console/operator-note.txt": b"kept\n"}
    for path, data in others.items():
        with open(dest + path, "wb") as f:
            f.write(data)
    if not c.make("uninstall", f"DESTDIR={dest}", f"PREFIX={prefix}", f"ARCH={arch}"):
        return
    left = files_under(dest)
    c.expect(left == sorted(p.lstrip("/") for p in others),
             f"{label}: after uninstall the tree holds {left}, not just the other files")
    for path, data in others.items():
        with open(dest + path, "rb") as f:
            c.expect(f.read() == data, f"{label}: uninstall changed {path}")
    for gone in ("share/doc/zevo", "share/oruvane/schema", "share/oruvane/console/runtime"):
        c.expect(not os.path.exists(dest + f"{prefix}/{gone}"),
                 f"{label}: {prefix}/{gone} is left after uninstall")
    # Uninstalling again finds nothing to remove and is no error.
    c.make("uninstall", f"DESTDIR={dest}", f"PREFIX={prefix}", f"ARCH={arch}")
    c.expect(files_under(dest) == left, f"{label}: a second uninstall changed the tree")


# ---- Debian packages ------------------------------------------------------------------

def deb_field(control, name):
    m = re.search(rf"^{name}: (.*)$", control, re.M)
    return m.group(1) if m else None


def check_deb(c, arch):
    debarch = DEB_ARCH[arch]
    out = c.scratch(f"deb-{debarch}")
    if not c.make("deb-only", f"DEB_OUT={out}", env=dict(os.environ, ARCHES=arch)):
        return c.finish(f"deb.{debarch}")
    deb = os.path.join(out, f"zevo_{c.version}_{debarch}.deb")
    if not c.expect(os.path.isfile(deb), f"{deb} was not made"):
        return c.finish(f"deb.{debarch}")

    control = subprocess.run(["dpkg-deb", "-f", deb], capture_output=True, text=True).stdout
    c.expect(deb_field(control, "Version") == c.version, f"Version is not {c.version}")
    c.expect(deb_field(control, "Architecture") == debarch, f"Architecture is not {debarch}")

    tree = os.path.join(out, "tree")
    subprocess.run(["dpkg-deb", "-x", deb, tree], check=True)
    ctrl = os.path.join(out, "control")
    subprocess.run(["dpkg-deb", "-e", deb, ctrl], check=True)
    for p in PROGRAMS:
        path = os.path.join(tree, "usr/bin", p)
        if c.expect(os.path.isfile(path), f"usr/bin/{p} missing"):
            with open(path, "rb") as f:
                c.expect(f"zevo {c.version}\0".encode() in f.read(),
                         f"usr/bin/{p} does not carry 'zevo {c.version}'")
    for unit in ("node-console.service", "hostwatch.service"):
        path = os.path.join(tree, "lib/systemd/system", unit)
        if c.expect(os.path.isfile(path), f"lib/systemd/system/{unit} missing"):
            c.expect(f"ExecStart=/usr/bin/{unit.split('.')[0]} " in open(path).read(),
                     f"{unit} does not start /usr/bin/{unit.split('.')[0]}")
    for page in ("man1/zevo-runner.1.gz", "man7/zevo.7.gz", "man8/node-console.8.gz",
                 "man8/hostwatch.8.gz"):
        path = os.path.join(tree, "usr/share/man", page)
        if c.expect(os.path.isfile(path), f"usr/share/man/{page} missing"):
            with gzip.open(path, "rt") as f:
                c.expect(f"zevo {c.version}" in f.read(), f"{page} lacks the version")
    for f in ("copyright", "changelog.gz"):
        c.expect(os.path.isfile(os.path.join(tree, "usr/share/doc/zevo", f)), f"doc {f} missing")
    with gzip.open(os.path.join(tree, "usr/share/doc/zevo/changelog.gz"), "rt") as f:
        c.expect(f.readline().startswith(f"zevo ({c.version}) "), "changelog is not for this version")

    # Installed disabled: no enablement links shipped, and no maintainer script
    # enables, starts or restarts a unit.
    c.expect(not os.path.exists(os.path.join(tree, "etc/systemd")), "the package ships etc/systemd")
    starts = re.compile(r"systemctl\s+(?:--\S+\s+)*(?:enable|start|restart|reload-or-restart)\b|"
                        r"deb-systemd-helper\s+(?:--\S+\s+)*(?:enable|reenable)\b|"
                        r"deb-systemd-invoke\s+(?:--\S+\s+)*(?:start|restart)\b")
    for script in ("postinst", "prerm", "postrm"):
        path = os.path.join(ctrl, script)
        if os.path.isfile(path):
            with open(path) as f:
                code = "\n".join(line for line in f if not line.lstrip().startswith("#"))
            c.expect(not starts.search(code), f"{script} enables or starts a unit")

    if shutil.which("lintian") is None:
        print("lintian is not installed: package built, not linted")
        return SKIP if not c.failures else c.finish(f"deb.{debarch}")
    r = subprocess.run(["lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", deb],
                       capture_output=True, text=True)
    print(r.stdout, end="")
    c.expect(r.returncode == 0, f"lintian: status {r.returncode}\n{r.stdout}{r.stderr}")
    shutil.rmtree(out)
    return c.finish(f"deb.{debarch}")


# ---- the source tarball ----------------------------------------------------------------

def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(rf"^{name}:[A-Z]+=(.*)$", f.read(), re.M)
    return m.group(1) if m else ""


def check_dist(c, arch):
    """`make dist` of a clean checkout, unpacked where no git is, builds the
    same package, byte for byte, as the checkout does."""
    git = ["git", "-C", c.source]
    if subprocess.run([*git, "rev-parse", "--verify", "-q", "HEAD"],
                      capture_output=True).returncode != 0:
        print("the source is not a git checkout: no tarball to make")
        return SKIP
    changes = subprocess.run([*git, "status", "--porcelain"], capture_output=True, text=True).stdout
    if changes.strip():
        print("the tree has uncommitted changes, which the tarball of the last commit leaves "
              "out: commit them to run this check\n" + changes)
        return SKIP
    head = subprocess.run([*git, "log", "-1", "--format=%H %ct"], capture_output=True,
                          text=True).stdout.split()
    debarch = DEB_ARCH[arch]
    work = c.scratch(f"dist-{debarch}")
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["ARCHES"] = arch
    if not c.make("dist", f"DIST_OUT={work}", env=env):
        return c.finish(f"dist.{debarch}")
    subprocess.run(["tar", "-xzf", os.path.join(work, f"zevo-{c.version}.tar.gz"), "-C", work],
                   check=True)
    tree = os.path.join(work, f"zevo-{c.version}")
    c.expect(not os.path.exists(os.path.join(tree, ".git")), "the tarball holds .git")
    with open(os.path.join(tree, "SOURCE-INFO")) as f:
        info = dict(line.split(" ", 1) for line in f.read().splitlines()
                    if line and not line.startswith("#"))
    c.expect([info.get("commit"), info.get("date")] == head,
             f"SOURCE-INFO names {info}, not the commit {head}")

    # The unpacked tree, configured and built as the checkout's build was:
    # the programs of one architecture (the manual pages come with configuring).
    build = os.path.join(work, "build")
    r = subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja",
                        "-DCMAKE_C_COMPILER=" + cache_value(c.build, "CMAKE_C_COMPILER"),
                        "-DCMAKE_CXX_COMPILER=" + cache_value(c.build, "CMAKE_CXX_COMPILER"),
                        "-DCMAKE_BUILD_TYPE=" + cache_value(c.build, "CMAKE_BUILD_TYPE")],
                       capture_output=True, text=True, env=env)
    if not c.expect(r.returncode == 0, f"configuring the unpacked tree failed:\n{r.stderr}"):
        return c.finish(f"dist.{debarch}")
    r = subprocess.run(["ninja", "-C", build, "-j2", *(f"{p}_{arch}" for p in PROGRAMS)],
                       capture_output=True, text=True, env=env)
    if not c.expect(r.returncode == 0, f"building the unpacked tree failed:\n{r.stdout[-3000:]}"):
        return c.finish(f"dist.{debarch}")

    debs = {}
    for name, source, b in (("checkout", c.source, c.build), ("tarball", tree, build)):
        out = os.path.join(work, "deb-" + name)
        r = subprocess.run(["make", "--no-print-directory", "-C", source, f"BUILD={b}",
                            f"DEB_OUT={out}", "deb-only"], capture_output=True, text=True,
                           env={k: v for k, v in env.items()
                                if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")})
        c.expect(r.returncode == 0, f"make deb-only from the {name} failed: {r.stderr.strip()}")
        debs[name] = os.path.join(out, f"zevo_{c.version}_{debarch}.deb")
    if all(os.path.isfile(d) for d in debs.values()):
        same = same_bytes(debs["checkout"], debs["tarball"])
        if not same:
            listing = [subprocess.run(["dpkg-deb", "-c", d], capture_output=True, text=True).stdout
                       for d in debs.values()]
            print("checkout:\n" + listing[0] + "tarball:\n" + listing[1])
        c.expect(same, "the package built from the tarball differs from the checkout's")
    if not c.failures:
        shutil.rmtree(work)
    return c.finish(f"dist.{debarch}")


def main(argv):
    if len(argv) < 4 or argv[1] not in ("man", "units", "install", "deb", "dist"):
        print(__doc__)
        return 2
    c = Checks(os.path.abspath(argv[2]), os.path.abspath(argv[3]))
    if argv[1] == "man":
        return check_man(c)
    if argv[1] == "units":
        return check_units(c)
    if argv[1] == "install":
        return check_install(c, argv[4])
    if argv[1] == "dist":
        return check_dist(c, argv[4])
    return check_deb(c, argv[4])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
