#!/usr/bin/python3
"""The Kubernetes manifests (deploy/kubernetes/) parse and carry every setting
the deployment relies on.

usage: check_manifests.py SOURCE

For both DaemonSets: the namespace and labels (the version is VERSION's), a
selector that matches the pod's labels, a toleration of every taint, the
program and its arguments as the systemd unit's ExecStart= with the image's
paths, exactly the unit's ZEVO_* settings with the image's paths, the
security settings (non-root UID and GID 65534, no privilege escalation, a
read-only root, every capability dropped, the RuntimeDefault seccomp profile),
CPU and memory requests and limits, the termination message from the log,
no service account token. Then what differs between them: node-console on
the node's network with its port, hostwatch in the pod's own network with its
label and run id from the pod (node name, uid) and its output directory on an
emptyDir volume. The image named everywhere is the kustomization's, whose tag
is VERSION.
"""
import os
import shlex
import sys

import yaml

# scripts/ is part of the source tree: leave no compiled module there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "scripts"))
import unitenv  # noqa: E402

# Unit paths and where the image has them.
IMAGE_PATHS = {"/usr/local/share/oruvane/console": "/usr/share/oruvane/console",
               "/usr/local/bin": "/usr/bin"}
SECURITY = {"runAsNonRoot": True, "runAsUser": 65534, "runAsGroup": 65534,
            "allowPrivilegeEscalation": False, "readOnlyRootFilesystem": True,
            "capabilities": {"drop": ["ALL"]}, "seccompProfile": {"type": "RuntimeDefault"}}
# Unit ExecStart= variables and the container variables that stand for them.
UNIT_VARIABLES = {"${HOSTWATCH_LABEL}": "$(HOSTWATCH_LABEL)",
                  "${INVOCATION_ID}": "$(HOSTWATCH_RUN_ID)"}


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    source = os.path.abspath(argv[1])
    kdir = os.path.join(source, "deploy", "kubernetes")
    version = open(os.path.join(source, "VERSION")).readline().strip()
    failures = []

    def expect(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL", what)
        return ok

    with open(os.path.join(kdir, "kustomization.yaml")) as f:
        kust = yaml.safe_load(f)
    objects = {}
    for name in kust["resources"]:
        with open(os.path.join(kdir, name)) as f:
            for doc in yaml.safe_load_all(f):
                objects[(doc["kind"], doc["metadata"]["name"])] = doc
    (image,) = kust["images"]
    expect(image.get("newTag") == version, "kustomization tag %r, VERSION %s" % (image, version))
    ns = objects.get(("Namespace", "oruvane"))
    expect(ns is not None, "no Namespace oruvane")

    for name, unit in (("node-console", "node-console.service"), ("hostwatch", "hostwatch.service")):
        ds = objects.get(("DaemonSet", name))
        if not expect(ds is not None and ds.get("apiVersion") == "apps/v1",
                      "no apps/v1 DaemonSet " + name):
            continue
        what = "DaemonSet " + name
        meta, spec = ds["metadata"], ds["spec"]
        pod = spec["template"]["spec"]
        labels = spec["template"]["metadata"]["labels"]
        expect(meta.get("namespace") == "oruvane", what + ": namespace")
        for lbls in (meta["labels"], labels):
            expect(lbls.get("app.kubernetes.io/name") == name and
                   lbls.get("app.kubernetes.io/version") == version and
                   lbls.get("app.kubernetes.io/part-of") == "oruvane-node",
                   what + ": labels %r" % lbls)
        sel = spec["selector"]["matchLabels"]
        expect(sel and all(labels.get(k) == v for k, v in sel.items()) and
               "app.kubernetes.io/version" not in sel, what + ": selector %r" % sel)
        expect(pod.get("tolerations") == [{"operator": "Exists"}],
               what + ": tolerations %r" % pod.get("tolerations"))
        expect(pod.get("automountServiceAccountToken") is False, what + ": service account token")
        (c,) = pod["containers"]
        expect(c["image"] == "%s:%s" % (image["name"], version), what + ": image " + c["image"])

        # The program and arguments of the unit, at the image's paths.
        exec_start = [w for k, w in unitenv.read_unit(os.path.join(source, "deploy", unit))
                      ["Service"] if k == "ExecStart"][-1]
        want = [UNIT_VARIABLES.get(w, unitenv.move_paths(w, IMAGE_PATHS))
                for w in shlex.split(exec_start)]
        expect(c.get("command", []) + c.get("args", []) == want,
               what + ": runs %r, the unit %r" % (c.get("command", []) + c.get("args", []), want))

        # Exactly the unit's ZEVO_* settings, at the image's paths.
        env = {e["name"]: e for e in c.get("env", [])}
        zevo = {k: e.get("value") for k, e in env.items() if k.startswith("ZEVO_")}
        unit_env = unitenv.settings(os.path.join(source, "deploy", unit), paths=IMAGE_PATHS)
        expect(zevo == unit_env, what + ": ZEVO_* %r, the unit's %r" % (zevo, unit_env))

        ctx = c.get("securityContext", {})
        for k, v in SECURITY.items():
            expect(ctx.get(k) == v, what + ": securityContext.%s is %r" % (k, ctx.get(k)))
        res = c.get("resources", {})
        for kind in ("requests", "limits"):
            expect(set(res.get(kind, {})) == {"cpu", "memory"}, what + ": resources " + kind)
        expect(c.get("terminationMessagePolicy") == "FallbackToLogsOnError",
               what + ": terminationMessagePolicy")
        expect(pod.get("restartPolicy", "Always") == "Always", what + ": restartPolicy")

        if name == "node-console":
            expect(pod.get("hostNetwork") is True, what + ": hostNetwork")
            expect([p["containerPort"] for p in c.get("ports", [])] == [18714], what + ": ports")
            probe = c.get("readinessProbe", {})
            expect(probe.get("httpGet", {}).get("port") == 18714 and
                   probe.get("periodSeconds", 10) >= 30, what + ": readinessProbe %r" % probe)
        else:
            expect(pod.get("hostNetwork", False) is False, what + ": hostNetwork")
            expect(env["HOSTWATCH_LABEL"].get("valueFrom") ==
                   {"fieldRef": {"fieldPath": "spec.nodeName"}}, what + ": label")
            expect(env["HOSTWATCH_RUN_ID"].get("valueFrom") ==
                   {"fieldRef": {"fieldPath": "metadata.uid"}}, what + ": run id")
            mounts = {m["mountPath"]: m["name"] for m in c.get("volumeMounts", [])}
            vols = {v["name"]: v for v in pod.get("volumes", [])}
            vol = vols.get(mounts.get("/var/lib/hostwatch"), {})
            expect("emptyDir" in vol, what + ": /var/lib/hostwatch volume %r" % vol)

    print("manifests: %s" % ("all checks passed" if not failures else
                             "%d checks failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
