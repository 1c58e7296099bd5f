"""The application guide (docs/applications.md) and its examples (examples/),
on the architecture under test.

The guide is run the way a reader runs it: its sh blocks in order, in one bash
session started at the repository root, and every command of its console
blocks in that same session, with the command's output (standard output and
standard error together) compared with the lines shown under it. So the
examples' output and exit statuses, the by-hand build commands and the
failing payload builds are checked as the guide shows them, and the guide
cannot drift from what the programs do.

Block rules of the guide:
  ```sh        run; the session stops at the first command that fails
  ```console   "$ " starts a command (a trailing backslash continues it); the
               lines up to the next command are its expected output, in which
               "..." stands for any text
  a line "<!-- x86_64 only -->" or "<!-- aarch64 only -->" right before a
               block limits it to that architecture
  other blocks are not run.

The session sees only PATH, ARCH, LC_ALL=C, a private TMPDIR (where the
guide's mktemp directories land) and the emulator path; the repository is
presented through a directory of links whose build/ is the build under test.
"""
import hashlib
import os
import re
import subprocess
import tempfile

import zevo

GUIDE = os.path.join(zevo.SOURCE, "docs", "applications.md")
BUILD = os.path.dirname(os.path.dirname(os.path.abspath(zevo.BIN)))


def guide_blocks(path):
    """The runnable blocks for this architecture: (kind, line, body lines)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks, i = [], 0
    while i < len(lines):
        m = re.fullmatch(r"```(\w*)\s*", lines[i])
        if not m:
            i += 1
            continue
        end = i + 1
        while not lines[end].startswith("```"):
            end += 1
        only = re.fullmatch(r"<!-- (\w+) only -->", lines[i - 1].strip()) if i else None
        if m.group(1) in ("sh", "console") and (only is None or only.group(1) == zevo.ARCH):
            blocks.append((m.group(1), i + 1, lines[i + 1:end]))
        i = end + 1
    return blocks


def console_commands(first_line, body):
    """(line, command, expected output) for each command of a console block."""
    cmds, k = [], 0
    while k < len(body):
        assert body[k].startswith("$ "), "line %d: expected a command" % (first_line + 1 + k)
        line, cmd = first_line + 1 + k, body[k][2:]
        while cmd.endswith("\\"):
            k += 1
            cmd = cmd + "\n" + body[k]
        k += 1
        out = []
        while k < len(body) and not body[k].startswith("$ "):
            out.append(body[k])
            k += 1
        cmds.append((line, cmd, "".join(o + "\n" for o in out)))
    return cmds


def matches(expected, got):
    pattern = ".*?".join(re.escape(part) for part in expected.split("..."))
    return re.fullmatch(pattern, got, re.DOTALL) is not None


def repository_view(where):
    """The source tree as links, with build/ pointing at the build under test."""
    view = os.path.join(where, "zevo")
    os.mkdir(view)
    for name in os.listdir(zevo.SOURCE):
        if name not in ("build", ".git"):
            os.symlink(os.path.join(zevo.SOURCE, name), os.path.join(view, name))
    os.symlink(BUILD, os.path.join(view, "build"))
    return view


class Guide(zevo.ZevoTest):
    def test_guide_runs_as_written(self):
        script, checks = ["set +e"], []
        for kind, line, body in guide_blocks(GUIDE):
            if kind == "sh":
                script += ["printf '@@sh %d@@\\n'" % line, "set -e", *body, "set +e"]
                continue
            for cmd_line, cmd, expected in console_commands(line, body):
                checks.append((cmd_line, cmd, expected))
                script += ["printf '@@begin %d@@\\n'" % cmd_line, cmd,
                           "printf '\\n@@end %d@@\\n'" % cmd_line]
        with tempfile.TemporaryDirectory() as tmp:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "ARCH": zevo.ARCH,
                   "LC_ALL": "C", "TMPDIR": tmp, "HOME": tmp, "ZEVO_QEMU_AARCH64": zevo.QEMU}
            p = subprocess.run(["bash", "-c", "\n".join(script)], cwd=repository_view(tmp),
                               env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=500)
        out = p.stdout.decode(errors="replace")
        for line, cmd, expected in checks:
            begin, end = "@@begin %d@@\n" % line, "\n@@end %d@@\n" % line
            b = out.find(begin)
            e = out.find(end, b)
            if b < 0 or e < 0:
                blocks = re.findall(r"@@sh (\d+)@@", out)
                self.fail("docs/applications.md: the session stopped in the sh block at line %s, "
                          "before line %d; its last output:\n%s"
                          % (blocks[-1] if blocks else "?", line, out[-3000:]))
            with self.subTest(line=line, command=cmd):
                got = out[b + len(begin):e]
                self.assertTrue(matches(expected, got),
                                "docs/applications.md line %d: $ %s\nexpected:\n%sgot:\n%s"
                                % (line, cmd, expected, got))
        self.assertEqual(p.returncode, 0, out[-3000:])


class Numbered(zevo.ZevoTest):
    """example-numbered beyond what the guide shows."""

    def test_cases(self):
        with tempfile.TemporaryDirectory() as root:
            files = {"empty.txt": b"", "no-newline.txt": b"a\nb", "blank.txt": b"\n\nx\n",
                     "latin1.txt": b"caf\xe9\n", "utf8.txt": "café ☕\n".encode()}
            for name, data in files.items():
                with open(os.path.join(root, name), "wb") as f:
                    f.write(data)
            os.mkdir(os.path.join(root, "dir"))
            cases = [  # (arguments, status, standard output, standard error)
                ([], 2, "", "usage: example-numbered PATH\n"),
                ([root + "/empty.txt"], 0, "", ""),
                ([root + "/no-newline.txt"], 0, "1: a\n2: b\n", ""),
                ([root + "/blank.txt"], 0, "1: \n2: \n3: x\n", ""),
                ([root + "/utf8.txt"], 0, "1: café ☕\n", ""),
                ([root + "/missing.txt"], 1, "",
                 "example-numbered: cannot read %s/missing.txt\n" % root),
                ([root + "/../" + os.path.basename(root) + "x/a"], 1, "",
                 "example-numbered: cannot read %s/../%sx/a\n" % (root, os.path.basename(root))),
                ([root + "/latin1.txt"], 120, "", zevo.trap_line("ILL") + "\n"),
                ([root + "/dir"], 120, "", zevo.trap_line("ILL") + "\n"),
            ]
            for args, status, out, err in cases:
                with self.subTest(args=args):
                    r = zevo.run("example-numbered", args, env={"ZEVO_CAP_RESOURCES_35": root})
                    self.assertRun(r, status=status, out=out, err=err)


class Sha256(zevo.ZevoTest):
    """example-sha256 beyond what the guide shows."""

    def test_cases(self):
        with tempfile.TemporaryDirectory() as root:
            data = bytes(range(256)) * 3
            with open(os.path.join(root, "all.bin"), "wb") as f:
                f.write(data)
            os.mkdir(os.path.join(root, "dir"))
            line = "%s  %s/all.bin\n" % (hashlib.sha256(data).hexdigest(), root)
            allow = "3,35,37,38,39"
            cases = [  # (arguments, allow set, status, standard output, standard error)
                ([], allow, 2, "", "usage: example-sha256 PATH...\n"),
                ([root + "/all.bin", root + "/all.bin"], allow, 0, line * 2, ""),
                ([root + "/missing", root + "/all.bin"], allow, 1, line,
                 "example-sha256: cannot read %s/missing\n" % root),
                ([root + "/all.bin"], "35,37,38,39", 120, "", zevo.trap_line("ILL") + "\n"),
                ([root + "/dir"], allow, 120, "", zevo.trap_line("ILL") + "\n"),
            ]
            for args, allow_set, status, out, err in cases:
                with self.subTest(args=args, allow=allow_set):
                    r = zevo.run("example-sha256", args,
                                 env={"ZEVO_ALLOW": allow_set, "ZEVO_CAP_RESOURCES_35": root})
                    self.assertRun(r, status=status, out=out, err=err)


if __name__ == "__main__":
    zevo.main()
