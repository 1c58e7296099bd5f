#!/usr/bin/python3
"""deploy/hostwatch-dedupe.py on collected files: repeats removed by the
document's own key, order kept, corrupt lines counted and left out, gaps
inside a run counted, the -o file replaced whole."""
import json
import os
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEDUPE = os.path.join(SOURCE, "deploy", "hostwatch-dedupe.py")


def doc(label, run, seq, **extra):
    d = {"schema": "oruvane.node.local-observation.v1", "hostLabel": label, "runId": run, "sequence": seq}
    d.update(extra)
    return json.dumps(d, separators=(",", ":"))


A1, A2, A3 = doc("a", "r1", 1), doc("a", "r1", 2), doc("a", "r1", 3)
B1 = doc("b", "r1", 1)                    # another node, same run id and sequence: not a repeat
A1_OTHER_RUN = doc("a", "r2", 1)
# (name, input lines, expected output lines, expected summary, expected status)
CASES = [
    ("no repeats", [A1, A2, B1], [A1, A2, B1],
     "lines=3 documents=3 repeats=0 corrupt=0 runs=2 missing=0", 0),
    ("repeats after a resend, first kept, order kept", [A1, A2, A1, A3, A2], [A1, A2, A3],
     "lines=5 documents=3 repeats=2 corrupt=0 runs=1 missing=0", 0),
    ("same sequence in another run or node", [A1, A1_OTHER_RUN, B1], [A1, A1_OTHER_RUN, B1],
     "lines=3 documents=3 repeats=0 corrupt=0 runs=3 missing=0", 0),
    ("a gap inside a run", [A1, A3], [A1, A3],
     "lines=2 documents=2 repeats=0 corrupt=0 runs=1 missing=1", 0),
    ("corrupt lines: cut JSON, not an object, no key, sequence as text, empty skipped",
     [A1, A2[:30], "[1,2]", '{"hostLabel":"a"}', doc("a", "r1", "2"), "", A2], [A1, A2],
     "lines=6 documents=2 repeats=0 corrupt=4 runs=1 missing=0", 1),
]


def run(args, data):
    return subprocess.run([sys.executable, DEDUPE, *args], input=data, capture_output=True, text=True)


def main():
    failed = 0
    for name, lines, want, summary, status in CASES:
        data = "".join(x + "\n" for x in lines)
        r = run([], data)
        s = run(["--summary"], data)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "unique.jsonl")
            with open(out, "w") as f:
                f.write("old contents\n")
            o = run(["-o", out], data)
            with open(out) as f:
                written = f.read()
            leftovers = sorted(os.listdir(tmp))
        problems = []
        if r.stdout.splitlines() != want:
            problems.append("output %r, want %r" % (r.stdout.splitlines(), want))
        if r.returncode != status or s.returncode != status or o.returncode != status:
            problems.append("status %d/%d/%d, want %d" % (r.returncode, s.returncode, o.returncode, status))
        if s.stdout.strip() != summary or r.stderr.strip() != summary:
            problems.append("summary %r / %r, want %r" % (s.stdout.strip(), r.stderr.strip(), summary))
        if written.splitlines() != want or leftovers != ["unique.jsonl"]:
            problems.append("-o wrote %r, directory %r" % (written.splitlines(), leftovers))
        print(("FAIL %s: %s" % (name, "; ".join(problems))) if problems else "PASS " + name)
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
