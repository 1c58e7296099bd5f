#!/usr/bin/python3
"""Runs a container of the Kubernetes manifests (deploy/kubernetes/) from an
unpacked OCI image archive as a kubelet and container runtime would start it,
without either: for the image tests and the resource measurements.

What is taken from the manifest and done here:
  - command and args (the image's Entrypoint and Cmd where the container names
    none, as Kubernetes does), with $(VAR) references expanded from the
    container's environment;
  - env: plain values, and the downward-API fields a pod can read
    (metadata.uid, metadata.name, metadata.namespace, spec.nodeName, ...),
    given by the caller as the pod's identity;
  - securityContext: runAsUser/runAsGroup (no supplementary groups, every
    capability gone), allowPrivilegeEscalation: false (no_new_privs),
    readOnlyRootFilesystem (the root is a read-only bind mount);
  - volumeMounts of emptyDir volumes (a fresh directory, mode 0777, as the
    kubelet makes it) and hostPath volumes (a directory the caller gives);
  - a private /proc for the container's own process tree.

The caller must run in private mount, pid and network namespaces (enter()
re-executes the calling script under unshare(1) for that; root needed), so
the mounts, the fixed ports and the processes are the test's alone. For
another architecture the user-mode emulator is bind-mounted into the root and
put in front of the program, as binfmt_misc's fix-binary flag does for
container runtimes on a foreign host; the image itself is not changed.
"""
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import private_net  # noqa: E402

NS_MARK = "ZEVO_PODRUN_NAMESPACES"
PR_SET_NO_NEW_PRIVS = 38
MS_RDONLY, MS_REMOUNT, MS_BIND, MS_REC = 0x1, 0x20, 0x1000, 0x4000
MNT_DETACH = 2
EMULATOR_PATH = "/.zevo-emulator"

libc = ctypes.CDLL(None, use_errno=True)


def enter(skip_status=77):
    """Re-executes the calling script in private mount, pid and network
    namespaces (loopback up); returns there. Without root, says so and exits
    with skip_status."""
    if os.environ.get(NS_MARK) == str(os.getpid()):
        private_net.loopback_up()
        return
    if os.geteuid() != 0:
        print("podrun: needs root (namespaces, chroot, mounts); skipped")
        sys.exit(skip_status)
    if not shutil.which("unshare"):
        print("podrun: unshare(1) is missing (util-linux); skipped")
        sys.exit(skip_status)
    # With --fork the script becomes process 1 of the new pid namespace.
    os.environ[NS_MARK] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc",
                          "--propagation", "private", sys.executable] + sys.argv)


def mount(source, target, fstype=None, flags=0, data=None):
    r = libc.mount(source.encode() if source else None, target.encode(),
                   fstype.encode() if fstype else None, flags,
                   data.encode() if data else None)
    if r != 0:
        e = ctypes.get_errno()
        raise OSError(e, "mount %s on %s: %s" % (source, target, os.strerror(e)))


# ---- manifests -------------------------------------------------------------------

def load_manifests(directory):
    """{kind/name: document} of every object in the directory's YAML files
    (kustomization.yaml, which names none, is left out)."""
    docs = {}
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".yaml"):
            continue
        with open(os.path.join(directory, name)) as f:
            for doc in yaml.safe_load_all(f):
                if doc and "metadata" in doc:
                    docs["%s/%s" % (doc["kind"], doc["metadata"]["name"])] = doc
    return docs


def expand(text, env):
    """Kubernetes' $(VAR) expansion of command, args and env values: $(NAME)
    becomes the value of a defined variable, $$ a single $, anything else
    stays as written."""
    def sub(m):
        if m.group(0) == "$$":
            return "$"
        return env.get(m.group(1), m.group(0))
    return re.sub(r"\$\$|\$\(([A-Za-z_][A-Za-z0-9_.-]*)\)", sub, text)


def environment(container, pod):
    """The container's environment in order; fieldRef values from pod, a dict
    of field paths (metadata.uid, spec.nodeName, ...)."""
    env = {}
    for item in container.get("env", []):
        if "value" in item:
            env[item["name"]] = expand(str(item["value"]), env)
        else:
            path = item["valueFrom"]["fieldRef"]["fieldPath"]
            env[item["name"]] = pod[path]
    return env


def command_line(container, image_config, env):
    """argv of the container: command and args of the manifest, else the
    image's Entrypoint and Cmd (Cmd only when the manifest names no command)."""
    cfg = image_config.get("config", {})
    command = container.get("command")
    if command is None:
        command = cfg.get("Entrypoint") or []
        args = container.get("args", cfg.get("Cmd") or [])
    else:
        args = container.get("args", [])
    return [expand(w, env) for w in command + args]


# ---- image -----------------------------------------------------------------------

def read_layout(layout):
    """(manifest, config) of the one image in an OCI layout directory."""
    def blob(digest):
        algo, hexa = digest.split(":", 1)
        with open(os.path.join(layout, "blobs", algo, hexa), "rb") as f:
            return json.load(f)
    with open(os.path.join(layout, "index.json")) as f:
        index = json.load(f)
    manifest = blob(index["manifests"][0]["digest"])
    return manifest, blob(manifest["config"]["digest"])


def unpack(archive, dest):
    """Unpacks an OCI image archive into dest with umoci: dest/layout, and
    dest/bundle/rootfs; returns (rootfs, manifest, config)."""
    layout = os.path.join(dest, "layout")
    with tarfile.open(archive) as t:
        t.extractall(layout)
    with open(os.path.join(layout, "index.json")) as f:
        ref = json.load(f)["manifests"][0]["annotations"]["org.opencontainers.image.ref.name"]
    bundle = os.path.join(dest, "bundle")
    subprocess.run(["umoci", "unpack", "--image", "%s:%s" % (layout, ref), bundle],
                   check=True, capture_output=True)
    manifest, config = read_layout(layout)
    return os.path.join(bundle, "rootfs"), manifest, config


# ---- running ---------------------------------------------------------------------

class Container:
    """One container of a DaemonSet, started from a root file system (an
    unpacked image) with its manifest's settings. It runs on a copy of that
    root in scratch, to which only the mount points the start needs are added."""

    def __init__(self, daemonset, rootfs, image_config, pod, scratch,
                 emulator=None, extra_env=None, host_paths=None):
        spec = daemonset["spec"]["template"]["spec"]
        (self.spec,) = spec["containers"]
        self.pod_spec = spec
        self.scratch = os.path.join(scratch, daemonset["metadata"]["name"])
        self.rootfs = os.path.join(self.scratch, "rootfs")
        shutil.copytree(rootfs, self.rootfs, symlinks=True)
        self.emulator = emulator
        self.env = environment(self.spec, pod)
        self.env.update(extra_env or {})
        self.argv = command_line(self.spec, image_config, self.env)
        self.host_paths = host_paths or {}
        self.volumes = {}
        self.proc = None

    def security(self, key, default=None):
        """A container securityContext setting, else the pod's."""
        for ctx in (self.spec.get("securityContext", {}), self.pod_spec.get("securityContext", {})):
            if key in ctx:
                return ctx[key]
        return default

    def _prepare(self):
        root = self.rootfs
        by_name = {v["name"]: v for v in self.pod_spec.get("volumes", [])}
        points = ["/proc"] + [m["mountPath"] for m in self.spec.get("volumeMounts", [])]
        for p in points:
            os.makedirs(root + p, exist_ok=True)
        if self.emulator:
            open(root + EMULATOR_PATH, "a").close()
        # The root, then everything mounted on it.
        mount(root, root, flags=MS_BIND | MS_REC)
        if self.spec.get("securityContext", {}).get("readOnlyRootFilesystem"):
            mount(None, root, flags=MS_REMOUNT | MS_BIND | MS_RDONLY)
        mount("proc", root + "/proc", "proc")
        for m in self.spec.get("volumeMounts", []):
            vol = by_name[m["name"]]
            if "emptyDir" in vol:
                src = os.path.join(self.scratch, "volume-" + m["name"])
                os.makedirs(src, exist_ok=True)
                os.chmod(src, 0o777)
            elif "hostPath" in vol:
                src = self.host_paths[vol["hostPath"]["path"]]
            else:
                raise ValueError("volume %s: only emptyDir and hostPath are run here" % m["name"])
            self.volumes[m["mountPath"]] = src
            mount(src, root + m["mountPath"], flags=MS_BIND)
            if m.get("readOnly"):
                mount(None, root + m["mountPath"], flags=MS_REMOUNT | MS_BIND | MS_RDONLY)
        if self.emulator:
            mount(self.emulator, root + EMULATOR_PATH, flags=MS_BIND)
            mount(None, root + EMULATOR_PATH, flags=MS_REMOUNT | MS_BIND | MS_RDONLY)

    def start(self, stdout=subprocess.PIPE, stderr=subprocess.PIPE):
        self._prepare()
        uid = self.security("runAsUser")
        gid = self.security("runAsGroup", uid)
        no_new_privs = self.security("allowPrivilegeEscalation") is False
        root = self.rootfs
        workdir = self.spec.get("workingDir", "/")

        def child():
            os.chroot(root)
            os.chdir(workdir)
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)  # from root to another user: every capability goes
            if no_new_privs and libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0:
                os._exit(121)
        argv = ([EMULATOR_PATH] if self.emulator else []) + self.argv
        self.proc = subprocess.Popen(argv, env=self.env, preexec_fn=child,
                                     stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        return self.proc

    def stop(self, timeout=10):
        """SIGTERM, as the kubelet stops a container; (status, stdout, stderr).
        The container's mounts are gone afterwards."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        self.release()
        return self.proc.returncode, out, err

    def release(self):
        """Takes the root and everything mounted on it away (the root stays
        as the copy it was, with the mount points)."""
        if libc.umount2(self.rootfs.encode(), MNT_DETACH) != 0:
            e = ctypes.get_errno()
            raise OSError(e, "umount %s: %s" % (self.rootfs, os.strerror(e)))
