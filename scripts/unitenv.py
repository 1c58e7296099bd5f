#!/usr/bin/env python3
"""The deployed configuration of a service: the ZEVO_* settings of a systemd
unit's Environment= lines, so the demo and the tests run what operators get.

  unitenv.py UNIT            prints KEY=VALUE, one setting per line
  unitenv.py UNIT --shell    prints `export KEY='VALUE'` lines for eval

As a module: settings(path) -> {key: value} (ZEVO_* only), read_unit(path).
"""
import shlex
import sys


def read_unit(path):
    """{section: [(key, value), ...]} of a unit file, in order (continuation
    lines joined, comments skipped)."""
    sections, cur = {}, None
    with open(path) as f:
        text = f.read().replace("\\\n", " ")
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("[") and line.endswith("]"):
            cur = sections.setdefault(line[1:-1], [])
        elif "=" in line and cur is not None:
            k, v = line.split("=", 1)
            cur.append((k.strip(), v.strip()))
    return sections


def settings(path, prefix="ZEVO_"):
    """The Environment= assignments of the [Service] section whose names start
    with prefix; a later assignment of a name wins, as in systemd."""
    env = {}
    for k, v in read_unit(path).get("Service", []):
        if k != "Environment":
            continue
        for word in shlex.split(v):
            name, eq, value = word.partition("=")
            if eq and name.startswith(prefix):
                env[name] = value
    return env


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    env = settings(sys.argv[1])
    for k, v in env.items():
        print(f"export {k}={shlex.quote(v)}" if "--shell" in sys.argv[2:] else f"{k}={v}")


if __name__ == "__main__":
    main()
