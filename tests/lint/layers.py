#!/usr/bin/env python3
"""Checks that includes follow the layers of the runtime (docs/CONTRIBUTING.md).

Bottom to top: contract, arch, base, trap, limits, values, caps, interface,
start. A file may include files of its own layer and of the layers below;
within caps, each capability folder includes only itself and the folders
listed in CAPS_USES. The contract includes nothing but itself. Application
code (apps/, examples/, tests/apps/, tests/payloads/) includes only the
contract (runtime/contract/). Only runtime/arch looks at the target
architecture.

  layers.py ROOT           check; a line per violation, status 1 if any
  layers.py ROOT --graph   print the folder-to-folder include graph
"""
import os
import re
import sys

LAYERS = ["contract", "arch", "base", "trap", "limits", "values", "caps", "interface", "start"]
CAPS_USES = {"fs": [], "broker": [], "net": ["fs"], "spawn": [], "misc": []}
CONTRACT = "runtime/contract/"
APP_DIRS = ["apps", "examples", "tests/apps", "tests/payloads"]
# Test programs that play native code (raw system calls) use the runtime's
# own instruction and numbers.
RAW_CALLS = "runtime/arch/"
ARCH_MACRO = re.compile(r"\b__(aarch64|x86_64|arm|i386|riscv)\w*__\b|\b__amd64__\b")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = (".h", ".cpp", ".c")


def unit(path):
    """The folder a runtime file belongs to: 'base', 'caps/net', ..."""
    parts = path.split("/")
    if parts[0] != "runtime" or len(parts) < 3:
        return None
    if parts[1] == "caps" and len(parts) >= 4:
        return "caps/" + parts[2]
    return parts[1]


def layer(u):
    return LAYERS.index(u.split("/")[0])


def allowed(src, dst):
    if src == dst:
        return True
    if src.startswith("caps/") and dst.startswith("caps/"):
        return dst[5:] in CAPS_USES.get(src[5:], [])
    return layer(dst) < layer(src)


def files(root, top):
    base = os.path.join(root, top)
    for dirpath, _, names in os.walk(base):
        for n in sorted(names):
            if n.endswith(SOURCES):
                full = os.path.join(dirpath, n)
                yield os.path.relpath(full, root), open(full, errors="replace").read()


def main():
    root = sys.argv[1]
    graph = "--graph" in sys.argv
    problems, edges = [], {}
    for rel, text in files(root, "runtime"):
        src = unit(rel)
        if src is None or src.split("/")[0] not in LAYERS:
            problems.append(f"{rel}: not in a known layer folder")
            continue
        if src != "arch" and ARCH_MACRO.search(text):
            problems.append(f"{rel}: looks at the target architecture outside runtime/arch")
        for inc in INCLUDE.findall(text):
            dst = unit(inc)
            if dst is None:
                problems.append(f"{rel}: includes {inc}, which is not a runtime file")
                continue
            if src != dst:
                edges.setdefault(src, set()).add(dst)
            if not allowed(src, dst):
                problems.append(f"{rel}: {src} must not include {inc} ({dst})")
    for top in APP_DIRS:
        for rel, text in files(root, top):
            if ARCH_MACRO.search(text) and top in ("apps", "examples"):
                problems.append(f"{rel}: application code looks at the target architecture")
            for inc in INCLUDE.findall(text):
                if top == "tests/apps" and inc.startswith(RAW_CALLS):
                    continue
                if inc.startswith("runtime/") and not inc.startswith(CONTRACT):
                    problems.append(f"{rel}: application code includes {inc}; only {CONTRACT}")
    if graph:
        for src in sorted(edges, key=lambda u: (layer(u), u)):
            print(f"{src} -> {', '.join(sorted(edges[src], key=lambda u: (layer(u), u)))}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
