#!/usr/bin/env python3
"""The deployed configuration of a service: the ZEVO_* settings of a systemd
unit's Environment= lines, so the demo and the tests run what operators get.

  unitenv.py UNIT            prints KEY=VALUE, one setting per line
  unitenv.py UNIT --shell    prints `export KEY='VALUE'` lines for eval
  ... --path FROM=TO         puts the directory TO where a setting's item (between
                             ':' or ',') is FROM or lies below it, for a run
                             elsewhere than the unit's paths (repeatable)

As a module: settings(path, paths={FROM: TO}) -> {key: value} (ZEVO_* only),
read_unit(path).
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


def move_paths(value, paths):
    """value with every ':'- or ','-separated item that is a key of paths, or lies
    below one, moved to the matching directory."""
    out, item = [], ""
    for c in value + "\0":
        if c in ":,\0":
            for old, new in paths.items():
                if item == old or item.startswith(old.rstrip("/") + "/"):
                    item = new + item[len(old):]
                    break
            out.append(item + (c if c != "\0" else ""))
            item = ""
        else:
            item += c
    return "".join(out)


def settings(path, prefix="ZEVO_", paths=None):
    """The Environment= assignments of the [Service] section whose names start
    with prefix; a later assignment of a name wins, as in systemd. paths maps
    directories of the unit to directories to use instead."""
    env = {}
    for k, v in read_unit(path).get("Service", []):
        if k != "Environment":
            continue
        for word in shlex.split(v):
            name, eq, value = word.partition("=")
            if eq and name.startswith(prefix):
                env[name] = move_paths(value, paths) if paths else value
    return env


def socket_address(path):
    """(address, port) of a socket unit's one IPv4 ListenStream=; ValueError
    for a unit the tools here cannot emulate."""
    import re
    cfg = read_unit(path).get("Socket", [])
    streams = [v for k, v in cfg if k == "ListenStream"]
    m = re.fullmatch(r"(?:(\d+\.\d+\.\d+\.\d+):)?(\d+)", streams[0] if len(streams) == 1 else "")
    if not m:
        raise ValueError("%s: one IPv4 ListenStream= is emulated, found %r" % (path, streams))
    if [v for k, v in cfg if k == "Accept"][-1:] not in ([], ["no"], ["false"], ["0"]):
        raise ValueError("%s: Accept=yes is not emulated" % path)
    return (m.group(1) or "0.0.0.0", int(m.group(2)))


def listening_socket(path):
    """A listening socket made as systemd makes a socket unit's (Accept=no):
    its ListenStream=, Backlog=, NoDelay= and DeferAcceptSec=, with address
    reuse. ValueError for a unit this cannot emulate, OSError when the
    address is taken."""
    import re
    import socket
    address = socket_address(path)
    cfg = read_unit(path).get("Socket", [])

    def last(key, default=None):
        vals = [v for k, v in cfg if k == key]
        return vals[-1] if vals else default
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if last("NoDelay", "no") in ("yes", "true", "1"):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        defer = last("DeferAcceptSec")
        if defer:
            d = re.fullmatch(r"(\d+)(s|sec)?", defer.strip())
            if not d:
                raise ValueError("%s: DeferAcceptSec=%s is not whole seconds" % (path, defer))
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT, int(d.group(1)))
        s.bind(address)
        s.listen(int(last("Backlog", str(socket.SOMAXCONN))))
    except BaseException:
        s.close()
        raise
    return s


def main():
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        sys.exit(__doc__)
    paths, shell = {}, False
    i = 1
    while i < len(args):
        if args[i] == "--shell":
            shell = True
        elif args[i] == "--path" and i + 1 < len(args) and "=" in args[i + 1]:
            old, new = args[i + 1].split("=", 1)
            paths[old] = new
            i += 1
        else:
            sys.exit(__doc__)
        i += 1
    for k, v in settings(args[0], paths=paths).items():
        print(f"export {k}={shlex.quote(v)}" if shell else f"{k}={v}")


if __name__ == "__main__":
    main()
