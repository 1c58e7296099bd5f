#!/usr/bin/python3
"""Removes repeated hostwatch observations from collected documents.

usage: hostwatch-dedupe [FILE...] [-o OUT] [--summary]

Reads documents, one JSON object per line (the collector's file, or standard
input), and writes each observation once, in the order first seen: a document
is a repeat of an earlier one when its key, (hostLabel, runId, sequence), is
the same. Forwarding delivers every document at least once, so a forwarder's
restart or a lost acknowledgement can bring one twice; they are the same bytes.

Lines that are not a JSON object with the three keys are counted as corrupt and
left out. The summary on standard error (or standard output with --summary and
no -o) counts lines, documents, repeats, corrupt lines, runs, and the
observations missing inside runs (a sequence number skipped between a run's
lowest and highest: a document not received, or not yet).

Exit status 0, or 1 when a line was corrupt.
"""
import argparse
import json
import os
import sys


def key_of(line):
    """The document's key, or None when the line is not an observation."""
    try:
        doc = json.loads(line)
    except ValueError:
        return None
    if not isinstance(doc, dict):
        return None
    label, run, seq = doc.get("hostLabel"), doc.get("runId"), doc.get("sequence")
    if not isinstance(label, str) or not isinstance(run, str) or type(seq) is not int:
        return None
    return label, run, seq


def dedupe(lines, out):
    """Writes each observation of LINES once to OUT; returns the counts."""
    seen = set()
    runs = {}
    counts = {"lines": 0, "documents": 0, "repeats": 0, "corrupt": 0}
    for raw in lines:
        line = raw.rstrip("\n")
        if not line:
            continue
        counts["lines"] += 1
        key = key_of(line)
        if key is None:
            counts["corrupt"] += 1
            continue
        if key in seen:
            counts["repeats"] += 1
            continue
        seen.add(key)
        counts["documents"] += 1
        runs.setdefault(key[:2], []).append(key[2])
        out.write(line + "\n")
    counts["runs"] = len(runs)
    counts["missing"] = sum(max(s) - min(s) + 1 - len(s) for s in runs.values())
    return counts


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="*", help="collected documents (default: standard input)")
    p.add_argument("-o", "--output", help="write the observations here (default: standard output)")
    p.add_argument("--summary", action="store_true", help="print only the counts")
    args = p.parse_args(argv[1:])

    def lines():
        if not args.files:
            yield from sys.stdin
        for name in args.files:
            with open(name, encoding="utf-8", errors="replace") as f:
                yield from f

    class Null:
        def write(self, _):
            pass

    if args.output:
        out = open(args.output + ".tmp", "w")
    elif args.summary:
        out = Null()
    else:
        out = sys.stdout
    counts = dedupe(lines(), out)
    if args.output:
        out.close()
        os.replace(args.output + ".tmp", args.output)
    report = " ".join("%s=%d" % (k, counts[k]) for k in ("lines", "documents", "repeats", "corrupt", "runs", "missing"))
    print(report, file=sys.stdout if args.summary and not args.output else sys.stderr)
    return 1 if counts["corrupt"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
