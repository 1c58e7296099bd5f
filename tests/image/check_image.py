#!/usr/bin/python3
"""The OCI image of one architecture, as `make image` builds it, checked from
the outside and run as the Kubernetes manifests run it.

usage: check_image.py ARCH SOURCE BUILD

  - builds the image twice (make image-only) and expects the same bytes;
  - reads the archive with skopeo (inspect oci-archive:): architecture and
    os, user 65534:65534, entrypoint and command, labels (version, revision,
    created from the last commit, source), no environment, one gzip layer;
  - reads the layer: exactly the expected entries, root's, with their modes,
    the console files byte for byte, static programs for the architecture
    (so no shell, no C library, nothing else);
  - unpacks it with umoci and runs both DaemonSets' containers from the
    unpacked root (tests/image/podrun.py: their command, arguments and
    environment read from deploy/kubernetes/, read-only root, UID 65534, no
    capabilities, the emptyDir volume, private mount, pid and network
    namespaces): node-console answers every route with its file and anything
    else with 404, and the readiness probe's request with 200; hostwatch
    writes observation.json and prints the same document, valid against
    schema/observation.schema.json, with the node's name and the pod's uid;
    a node name that is not a token is refused with status 2.

AArch64 runs under the user-mode emulator (scripts/setup.sh caches it), which
has neither seccomp nor Landlock: ZEVO_SECCOMP=if-available and
ZEVO_LANDLOCK=if-available are put over the manifests' environment there.
Needs root (exit 77, skipped, otherwise) and umoci and skopeo.
"""
import gzip
import http.client
import io
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid

import podrun

DEBARCH = {"x86_64": "amd64", "aarch64": "arm64"}
ELF_MACHINE = {"x86_64": 62, "aarch64": 183}
CONSOLE_DIR = "usr/share/oruvane/console"
CONSOLE_FILES = ["index.html", "console.css", "console.js", "manifest.json", "favicon.svg"]
CLIENT_FILES = ["selmir-client-runtime.js", "selmir-client-consent.css"]
# Every entry of the image's one layer: path -> (type, mode).
DIRS = ["usr", "usr/bin", "usr/share", "usr/share/oruvane", CONSOLE_DIR, "runtime",
        "runtime/src"]
EXPECTED = {d: ("dir", 0o755) for d in DIRS}
EXPECTED.update({"usr/bin/" + p: ("file", 0o755) for p in ("node-console", "hostwatch")})
EXPECTED.update({CONSOLE_DIR + "/" + f: ("file", 0o644) for f in CONSOLE_FILES})
EXPECTED.update({"runtime/src/" + f: ("file", 0o644) for f in CLIENT_FILES})
# Request path -> file in the image.
ROUTES = {"/": CONSOLE_DIR + "/index.html"}
ROUTES.update({"/" + f: CONSOLE_DIR + "/" + f for f in CONSOLE_FILES})
ROUTES.update({"/" + f: "runtime/src/" + f for f in CLIENT_FILES})


class Check:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL", what, flush=True)
        return ok


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def elf_info(data):
    """(machine, has an interpreter) of an ELF64 little-endian file."""
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return None, None
    machine = struct.unpack_from("<H", data, 18)[0]
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    types = [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]
    return machine, 3 in types  # PT_INTERP


def build_twice(c, source, build, arch, scratch):
    archives = []
    for n in (1, 2):
        out = os.path.join(scratch, "image%d" % n)
        t0 = time.monotonic()
        r = subprocess.run(["make", "--no-print-directory", "-C", source, "image-only",
                            "ARCH=" + arch, "BUILD=" + build, "IMAGE_OUT=" + out],
                           capture_output=True, text=True,
                           env={k: v for k, v in os.environ.items()
                                if k not in ("MAKEFLAGS", "MAKELEVEL", "MFLAGS")})
        if not c.expect(r.returncode == 0, "make image-only ARCH=%s: %s" % (arch, r.stderr.strip())):
            return None
        print("make image-only ARCH=%s: %.1f s" % (arch, time.monotonic() - t0))
        (name,) = os.listdir(out)
        archives.append(os.path.join(out, name))
    with open(archives[0], "rb") as a, open(archives[1], "rb") as b:
        c.expect(a.read() == b.read(), "two builds of the same tree differ")
    return archives[0]


def check_config(c, source, arch, archive, console_ds):
    version = open(os.path.join(source, "VERSION")).readline().strip()
    c.expect(os.path.basename(archive) == "zevo_%s_%s.oci.tar" % (version, DEBARCH[arch]),
             "archive name " + os.path.basename(archive))
    config = json.loads(run("skopeo", "inspect", "--config", "oci-archive:" + archive))
    manifest = json.loads(run("skopeo", "inspect", "--raw", "oci-archive:" + archive))
    cfg = config.get("config", {})
    c.expect(config.get("architecture") == DEBARCH[arch] and config.get("os") == "linux",
             "platform %s/%s" % (config.get("os"), config.get("architecture")))
    c.expect(cfg.get("User") == "65534:65534", "user %r" % cfg.get("User"))
    c.expect(not cfg.get("Env"), "the image sets an environment: %r" % cfg.get("Env"))
    container = console_ds["spec"]["template"]["spec"]["containers"][0]
    c.expect(cfg.get("Entrypoint") == container["command"] and cfg.get("Cmd") == container["args"],
             "entrypoint %r %r, the console DaemonSet runs %r %r" % (
                 cfg.get("Entrypoint"), cfg.get("Cmd"), container["command"], container["args"]))
    labels = cfg.get("Labels") or {}
    epoch = os.environ.get("SOURCE_DATE_EPOCH") or run(
        "git", "-C", source, "log", "-1", "--format=%ct").strip()
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch)))
    revision = run("git", "-C", source, "rev-parse", "HEAD").strip()
    want = {"org.opencontainers.image.version": version,
            "org.opencontainers.image.revision": revision,
            "org.opencontainers.image.created": created,
            "org.opencontainers.image.title": "zevo"}
    for k, v in want.items():
        c.expect(labels.get(k) == v, "label %s is %r, not %r" % (k, labels.get(k), v))
    c.expect(labels.get("org.opencontainers.image.source", "").startswith("https://"),
             "label org.opencontainers.image.source %r" % labels.get("org.opencontainers.image.source"))
    c.expect(config.get("created") == created, "created %r" % config.get("created"))
    layers = manifest.get("layers", [])
    c.expect(len(layers) == 1 and layers[0]["mediaType"] ==
             "application/vnd.oci.image.layer.v1.tar+gzip", "layers %r" % layers)
    print("image %s: archive %d bytes, compressed layer %d bytes, %s" % (
        DEBARCH[arch], os.path.getsize(archive), layers[0]["size"] if layers else 0,
        manifest.get("config", {}).get("digest")))
    return layers[0]["digest"] if layers else None


def check_layer(c, source, arch, layout, digest):
    """The layer's entries, owners, modes and contents."""
    algo, hexa = digest.split(":")
    with open(os.path.join(layout, "blobs", algo, hexa), "rb") as f:
        data = gzip.decompress(f.read())
    seen = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as t:
        for m in t.getmembers():
            name = m.name.rstrip("/")
            kind = "dir" if m.isdir() else "file" if m.isfile() else "other"
            seen[name] = (kind, m.mode)
            c.expect(m.uid == 0 and m.gid == 0, "%s belongs to %d:%d" % (name, m.uid, m.gid))
            if kind != "file":
                continue
            body = t.extractfile(m).read()
            if name.startswith("usr/bin/"):
                machine, interp = elf_info(body)
                c.expect(machine == ELF_MACHINE[arch] and interp is False,
                         "%s: ELF machine %s, interpreter %s" % (name, machine, interp))
            elif name.startswith(CONSOLE_DIR + "/"):
                with open(os.path.join(source, "assets", os.path.basename(name)), "rb") as f:
                    c.expect(body == f.read(), name + " differs from assets/")
            else:
                with open(os.path.join(source, "assets", name), "rb") as f:
                    c.expect(body == f.read(), name + " differs from assets/")
    for name in sorted(set(seen) | set(EXPECTED)):
        c.expect(seen.get(name) == EXPECTED.get(name), "layer entry %s: %s, expected %s" % (
            name, seen.get(name), EXPECTED.get(name)))


def http_get(path, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", 18714, timeout=10)
    try:
        conn.request("GET", path, headers=headers or {})
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def wait_listening(c, container, port, what, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if container.proc.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    status, out, err = container.stop()
    c.expect(False, "%s did not listen on %d (status %s): %s" % (what, port, status, err.decode()))
    return False


def run_console(c, docs, rootfs, config, scratch, emulator, extra):
    ds = docs["DaemonSet/node-console"]
    pod = {"metadata.uid": str(uuid.uuid4()), "spec.nodeName": "node-a1"}
    con = podrun.Container(ds, rootfs, config, pod, scratch, emulator, extra)
    con.start()
    # The wait's own connection is one of the run's 1000.
    if not wait_listening(c, con, 18714, "node-console"):
        return
    for path, name in sorted(ROUTES.items()):
        status, body = http_get(path)
        with open(os.path.join(rootfs, name), "rb") as f:
            c.expect(status == 200 and body == f.read(), "GET %s: %d, %d bytes" % (
                path, status, len(body)))
    status, _ = http_get("/nothing-here.html")
    c.expect(status == 404, "GET /nothing-here.html: %d, not 404" % status)
    probe = ds["spec"]["template"]["spec"]["containers"][0]["readinessProbe"]["httpGet"]
    status, _ = http_get(probe["path"], {"User-Agent": "kube-probe/1.33", "Accept": "*/*",
                                         "Connection": "close"})
    c.expect(status == 200 and probe["port"] == 18714, "readiness probe %s: %d" % (probe, status))
    running = con.proc.poll() is None
    status, out, err = con.stop()
    c.expect(running and err == b"", "node-console ended (%s) before the stop: %r" % (status, err))
    print("node-console served %d routes, a 404 and the probe" % len(ROUTES))


def run_hostwatch(c, source, docs, rootfs, config, scratch, emulator, extra):
    import jsonschema
    with open(os.path.join(source, "schema", "observation.schema.json")) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    ds = docs["DaemonSet/hostwatch"]
    pod = {"metadata.uid": str(uuid.uuid4()), "spec.nodeName": "node-a1"}
    hw = podrun.Container(ds, rootfs, config, pod, os.path.join(scratch, "ok"), emulator, extra)
    hw.start()
    if not wait_listening(c, hw, 18716, "hostwatch"):
        return
    # The wait's connection took one observation; one more trigger, then the file.
    socket.create_connection(("127.0.0.1", 18716), timeout=5).close()
    path = os.path.join(hw.volumes["/var/lib/hostwatch"], "observation.json")
    # Two documents printed (read unbuffered: stop() reads the rest of the pipe).
    printed = b""
    end = time.monotonic() + 30
    fd = hw.proc.stdout.fileno()
    while printed.count(b"\n") < 2 and time.monotonic() < end and hw.proc.poll() is None:
        if select.select([fd], [], [], 0.5)[0]:
            printed += os.read(fd, 65536)
    with open(path, "rb") as f:
        saved = f.read()
    status, out, err = hw.stop()
    lines = (printed + out).splitlines(keepends=True)
    c.expect(len(lines) >= 2 and err == b"", "hostwatch printed %d documents (status %s): %r" % (
        len(lines), status, err))
    for i, line in enumerate(lines, 1):
        try:
            doc = json.loads(line)
        except ValueError:
            c.expect(False, "not a document: %r" % line)
            continue
        errors = [e.message for e in validator.iter_errors(doc)]
        c.expect(not errors, "document %d: %s" % (i, errors))
        c.expect((doc.get("hostLabel"), doc.get("runId"), doc.get("sequence")) ==
                 (pod["spec.nodeName"], pod["metadata.uid"], i),
                 "document %d: label, run, sequence %r" % (i, line))
    c.expect(saved in lines, "observation.json %r is none of the printed documents" % saved)
    print("hostwatch wrote observation.json and printed %d documents" % len(lines))

    # A node name with dots (a DNS name, as many clusters name their nodes) is no token.
    pod = {"metadata.uid": str(uuid.uuid4()), "spec.nodeName": "ip-10-0-0-1.ec2.internal"}
    hw = podrun.Container(ds, rootfs, config, pod, os.path.join(scratch, "dots"), emulator, extra)
    hw.start()
    try:
        hw.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        pass
    status, out, err = hw.stop()
    c.expect(status == 2 and not os.listdir(hw.volumes["/var/lib/hostwatch"]),
             "node name with dots: status %s, %r %r" % (status, out, err))


def main(argv):
    if len(argv) != 4 or argv[1] not in DEBARCH:
        sys.exit(__doc__)
    arch, source, build = argv[1], os.path.abspath(argv[2]), os.path.abspath(argv[3])
    podrun.enter()
    for tool in ("umoci", "skopeo"):
        if not shutil.which(tool):
            print("%s is missing (scripts/setup.sh installs it); skipped" % tool)
            return 77
    emulator, extra = None, {}
    if arch != os.uname().machine:
        emulator = os.environ.get("ZEVO_QEMU_AARCH64", os.path.join(
            os.environ.get("ZEVO_TOOLS", "/var/cache/zevo-tools"), "bin", "qemu-aarch64"))
        # The emulator has neither seccomp nor Landlock (ENOSYS): both run
        # without, as the system tests run the units' settings there.
        extra = {"ZEVO_SECCOMP": "if-available", "ZEVO_LANDLOCK": "if-available"}
    c = Check()
    docs = podrun.load_manifests(os.path.join(source, "deploy", "kubernetes"))
    os.makedirs(os.path.join(build, "image-tests"), exist_ok=True)
    scratch = tempfile.mkdtemp(prefix=arch + ".", dir=os.path.join(build, "image-tests"))
    try:
        archive = build_twice(c, source, build, arch, scratch)
        if archive:
            digest = check_config(c, source, arch, archive, docs["DaemonSet/node-console"])
            rootfs, _, config = podrun.unpack(archive, os.path.join(scratch, "unpacked"))
            if digest:
                check_layer(c, source, arch, os.path.join(scratch, "unpacked", "layout"), digest)
            run_console(c, docs, rootfs, config, os.path.join(scratch, "console"), emulator, extra)
            run_hostwatch(c, source, docs, rootfs, config, os.path.join(scratch, "hostwatch"),
                          emulator, extra)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("%s: %s" % (arch, "all checks passed" if not c.failures else
                      "%d checks failed" % len(c.failures)))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
