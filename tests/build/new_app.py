#!/usr/bin/python3
"""A new program folder under apps/ is built by the next ninja, with no
configure by hand: the docs/applications.md promise, checked on a copy of the
source tree (the tree itself is never touched).

usage: new_app.py SOURCE SCRATCH C-COMPILER CXX-COMPILER

The copy is configured once; then an empty folder apps/zz-probe/ appears
(nothing to build yet), then its CMakeLists.txt with a program and a stamp
target. One plain `ninja zz-probe-stamp` must configure again by itself and
build the stamp, and the program's targets must be in the new build files.
Nothing of the runtime is compiled. Exit status 0 when it holds, 1 otherwise.
"""
import os
import shutil
import subprocess
import sys

PROBE = """\
zevo_program_all(zz-probe 0 ${CMAKE_CURRENT_SOURCE_DIR}/probe.cpp)
add_custom_target(zz-probe-stamp COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/zz-probe.stamp)
"""
PROBE_SOURCE = """\
#include "runtime/contract/zevo.h"

extern "C" zv_word zevo_main(zv_table* t, zv_word, zv_word, zv_word, zv_word, zv_word) {
  ZV_FUEL(t);
  return 0;
}
"""


def copy_tree(source, to):
    """The files a checkout holds (tracked, and new ones not ignored), or
    everything but build trees when the source is no git checkout."""
    if os.path.isdir(os.path.join(source, ".git")) or os.path.isfile(os.path.join(source, ".git")):
        names = subprocess.run(["git", "-C", source, "ls-files", "-z", "-co", "--exclude-standard"],
                               capture_output=True, check=True).stdout.split(b"\0")
        for name in filter(None, (n.decode() for n in names)):
            if not os.path.isfile(os.path.join(source, name)):
                continue  # deleted in the work tree
            os.makedirs(os.path.dirname(os.path.join(to, name)), exist_ok=True)
            shutil.copy2(os.path.join(source, name), os.path.join(to, name))
    else:
        shutil.copytree(source, to, dirs_exist_ok=True, symlinks=True,
                        ignore=shutil.ignore_patterns("build", "build-*", ".git", "__pycache__"))


def run(*cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def main(argv):
    if len(argv) != 5:
        print(__doc__)
        return 2
    source, scratch, cc, cxx = argv[1:]
    shutil.rmtree(scratch, ignore_errors=True)
    tree, build = os.path.join(scratch, "zevo"), os.path.join(scratch, "build")
    copy_tree(source, tree)
    status, out = run("cmake", "-S", tree, "-B", build, "-G", "Ninja",
                      f"-DCMAKE_C_COMPILER={cc}", f"-DCMAKE_CXX_COMPILER={cxx}")
    if status != 0:
        print(f"configuring the copy failed:\n{out}")
        return 1
    failures = []
    probe = os.path.join(tree, "apps", "zz-probe")
    os.mkdir(probe)
    status, out = run("ninja", "-C", build, "build.ninja")
    if status != 0:
        failures.append(f"ninja with an empty folder under apps/ failed:\n{out}")
    with open(os.path.join(probe, "probe.cpp"), "w") as f:
        f.write(PROBE_SOURCE)
    with open(os.path.join(probe, "CMakeLists.txt"), "w") as f:
        f.write(PROBE)
    status, out = run("ninja", "-C", build, "zz-probe-stamp")
    if status != 0 or not os.path.isfile(os.path.join(build, "zz-probe.stamp")):
        failures.append(f"the next ninja did not pick up apps/zz-probe (status {status}):\n{out}")
    _, targets = run("ninja", "-C", build, "-t", "targets", "all")
    for arch in ("x86_64", "aarch64"):
        if f"{arch}/bin/zz-probe:" not in targets:
            failures.append(f"no target builds {arch}/bin/zz-probe")
    for f in failures:
        print("FAIL", f)
    if not failures:
        print("a new folder under apps/ is built by the next ninja")
        shutil.rmtree(scratch)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
