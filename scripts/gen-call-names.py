#!/usr/bin/env python3
"""Writes runtime/arch/<arch>/call_names.h: every system call's name by
number, from the kernel's UAPI headers (linux-libc-dev), for the explanation
of a call the filter refused. Run again when the headers gain calls; the
build itself never reads the kernel headers."""
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# What arch/arm64's asm/unistd.h selects before the generic table.
AARCH64_PRELUDE = """#define __BITS_PER_LONG 64
#define __ARCH_WANT_RENAMEAT
#define __ARCH_WANT_NEW_STAT
#define __ARCH_WANT_SET_GET_RLIMIT
#define __ARCH_WANT_TIME32_SYSCALLS
#define __ARCH_WANT_SYS_CLONE3
#define __ARCH_WANT_MEMFD_SECRET
#include <asm-generic/unistd.h>
"""


def macros(source, args=()):
    p = subprocess.run(["clang", "-E", "-dM", "-x", "c", "-", *args], input=source,
                       capture_output=True, text=True, check=True)
    out = {}
    for line in p.stdout.splitlines():
        m = re.match(r"#define (__NR3?2?6?4?_\w+) (.+)$", line)
        if m:
            out[m.group(1)] = m.group(2).strip()
    return out


def table(defs):
    names = {}
    for k, v in defs.items():
        if not k.startswith("__NR_") or k == "__NR_syscalls":
            continue
        while v in defs:
            v = defs[v]
        if re.fullmatch(r"\d+", v):
            names.setdefault(int(v), k[len("__NR_"):])
    return names


def write(arch, names):
    top = max(names) + 1
    body = "".join(f'    "{names.get(i, "")}\\0"\n' for i in range(top))
    path = os.path.join(ROOT, "runtime", "arch", arch, "call_names.h")
    with open(path, "w") as f:
        f.write(f"""// Every {arch} system call's name, by number: entry n is the nth
// NUL-terminated name ("" for an unused number). Written by
// scripts/gen-call-names.py from the kernel's UAPI headers.
#pragma once

namespace zevo::arch {{

inline constexpr long kCallCount = {top};
// clang-format off
inline constexpr char kCallNames[] =
{body};
// clang-format on

}}  // namespace zevo::arch
""")


def main():
    write("x86_64", table(macros("#include <asm/unistd_64.h>\n",
                                 ["-I/usr/include/x86_64-linux-gnu"])))
    write("aarch64", table(macros(AARCH64_PRELUDE)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
