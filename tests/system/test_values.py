"""The value model through zevo-valuesapp: string operations, vectors and
conj paths, byte vectors and text conversion, linkweb, scopes, the usage
counters, and the exact capacity limits."""
import os
import re
import shutil
import tempfile

import zevo

APP = "zevo-valuesapp"
SIGILL = zevo.trap_line("ILL")


def rpn(*tokens, env=None):
    return zevo.run(APP, ["rpn", *tokens], env=env)


def usage(err, name):
    """The usage-report counters, minus reading the scenario name (the index
    literal and the name's string: 2 pairs and the name's bytes)."""
    line = [l for l in err.decode().splitlines() if l.startswith("ZEVO_ARENA_USE {")][-1]
    c = {k: int(v) for k, v in re.findall(r":([a-z-]+) (\d+)", line)}
    c["pairs"] -= 2
    c["string-pool-bytes"] -= len(name)
    c["heap-bytes"] -= 32 + len(name)
    return c


def scenario(name, env=None):
    e = {"ZEVO_ARENA_USE": "", "ZEVO_STRUCTURED_REPORT": ""}
    e.update(env or {})
    r = zevo.run(APP, [name], env=e, timeout=300)
    m = re.search(rb"\{:status :ok :result (-?\d+) ", r.out)
    return r, (int(m.group(1)) if m else None), (usage(r.err, name) if r.err else None)


def value_trap(reason):
    return [SIGILL, "ZEVO_TRAP {:kind :value :reason :%s}" % reason]


class Strings(zevo.ZevoTest):
    def test_operation_table(self):
        cases = [  # (tokens, printed lines)
            (["s:ab", "s:c", "concat", "ps"], ["abc"]),
            (["s:", "s:", "concat", "len", "pn"], ["0"]),
            (["s:aé", "n:1", "n:3", "slice", "ps"], ["é"]),
            (["s:aé", "n:3", "n:3", "slice", "len", "pn"], ["0"]),
            (["s:aé", "n:0", "n:1", "slice", "ps"], ["a"]),
            (["s:é", "n:0", "charat", "pn"], ["233"]),
            (["s:a€😀", "n:1", "charat", "pn", "s:a€😀", "n:4", "charat", "pn"], ["8364", "128512"]),
            (["s:MemTotal:  8192 kB", "s:MemTotal:", "index", "pn"], ["0"]),
            (["s:abc", "s:abcd", "index", "pn"], ["-1"]),
            (["s:xxxxxxxxxxxxxxxxxxxxxxxxab", "s:ab", "index", "pn"], ["24"]),
            (["s:abab", "s:ba", "index", "pn"], ["1"]),
            (["s:ab", "s:abc", "compare", "pn"], ["-1"]),
            (["s:b", "s:abc", "compare", "pn"], ["1"]),
            (["s:", "s:", "compare", "pn"], ["0"]),
            (["s:é", "s:z", "compare", "pn"], ["1"]),
            (["s:same", "s:same", "eq", "pn", "s:same", "s:sane", "eq", "pn"], ["1", "0"]),
            # Raw equality never needs text: different lengths, equal lengths.
            (["L:bad3", "L:ab", "eq", "pn", "L:bad2", "L:ab", "eq", "pn",
              "L:bad2", "L:bad2", "eq", "pn"], ["0", "0", "1"]),
            # Zero-length literal at the image end; the last byte.
            (["L:end", "len", "pn", "L:last", "L:last", "eq", "pn"], ["0", "1"]),
        ]
        for tokens, lines in cases:
            with self.subTest(tokens=tokens):
                r = rpn(*tokens)
                self.assertRun(r, status=0, err="")
                self.assertEqual(r.out_lines, lines)

    def test_plain_traps(self):
        cases = [
            ["s:aé", "n:0", "n:2", "slice"],        # inside a character
            ["s:aé", "n:2", "n:3", "slice"],
            ["s:ab", "n:1", "n:3", "slice"],        # beyond the length
            ["s:ab", "n:2", "n:1", "slice"],
            ["s:ab", "n:-1", "n:1", "slice"],
            ["s:é", "n:1", "charat"],
            ["s:é", "n:2", "charat"],
            ["s:abc", "s:", "index"],               # empty needle
            ["L:bad2", "s:x", "concat"],            # not accepted text
            ["s:x", "L:bad2", "compare"],
            ["L:bad2", "n:0", "n:1", "slice"],
            ["L:past", "L:past", "eq"],             # one byte beyond the image
            ["n:0", "len"], ["n:-1", "len"], ["n:1000", "len"],   # bad handles
        ]
        for tokens in cases:
            with self.subTest(tokens=tokens):
                self.assertRun(rpn(*tokens), status=120, out="", err_lines=[SIGILL])

    def test_in_place_concatenation(self):
        r, result, c = scenario("concat-inplace")
        self.assertEqual(result, 1, r)
        # 'a'+'b' copies 2, (ab)+'c' appends 1 in place, (ab)+'d' copies 3.
        self.assertEqual(c["string-copied-bytes"], 5)
        self.assertEqual(c["string-pool-bytes"], 2 + 1 + 3)
        r, result, c = scenario("concat-chain")
        self.assertEqual(result, 10001, r)
        self.assertEqual(c["string-copied-bytes"], 1)       # only the first copy
        self.assertEqual(c["string-pool-bytes"], 10001)     # the appended bytes only


class AcceptedTextOnly(zevo.ZevoTest):
    """A string counts as text only after the UTF-8 check (or when made from
    text by the runtime): strings of unchecked bytes are checked at use."""

    def test_byte_form_payload_stays_unchecked(self):
        # The byte-vector form of the filesystem operation copies its payload
        # into a string; the operation takes any bytes, but that string is
        # no text: here it ends in a lone 0xF0.
        tmp = tempfile.mkdtemp(prefix="zevo-values-")
        self.addCleanup(shutil.rmtree, tmp, True)
        payload = "x:" + b"outWRITE_SEP\xf0".hex()
        env = {"ZEVO_CAP_RESOURCES_35": tmp}
        cases = [  # (tokens, printed lines or None for a plain trap)
            ([payload, "fsb-payload", "len", "pn"], ["13"]),      # the write went through
            ([payload, "fsb-payload", "dup", "eq", "pn"], ["1"]),  # raw bytes need no text
            ([payload, "fsb-payload", "n:12", "charat", "pn"], None),  # no reading past the end
            ([payload, "fsb-payload", "s:x", "concat", "ps"], None),
            ([payload, "fsb-payload", "n:0", "n:3", "slice", "ps"], None),
            ([payload, "fsb-payload", "s:out", "index", "pn"], None),
        ]
        for tokens, lines in cases:
            with self.subTest(tokens=tokens[1:]):
                r = zevo.run(APP, ["rpn", *tokens], env=env, cwd=tmp)
                if lines is None:
                    self.assertRun(r, status=120, out="", err_lines=[SIGILL])
                else:
                    self.assertRun(r, status=0, err="")
                    self.assertEqual(r.out_lines, lines)
                with open(os.path.join(tmp, "out"), "rb") as f:
                    self.assertEqual(f.read(), b"\xf0")

    def test_pool_literal_is_checked_at_every_use(self):
        # A literal with a pool reference is text while "b" lies there; after
        # a scope release the first byte of a four-byte character takes its
        # place, and reading it as a character is a plain trap.
        self.assertRun(zevo.run(APP, ["forged-literal"]), status=120, out="",
                       err_lines=[SIGILL])


class Utf8AndBytes(zevo.ZevoTest):
    def test_from_bytes_reasons(self):
        cases = [  # (hex, reason or None)
            ("c3a9", None), ("", None), ("41e282ac", None), ("f48fbfbf", None),
            ("c080", "utf8/overlong"), ("e08080", "utf8/overlong"),
            ("eda080", "utf8/surrogate"), ("f4908080", "utf8/above-max"),
            ("f5", "utf8/invalid-byte"), ("80", "utf8/unexpected-continuation"),
            ("e2", "utf8/truncated"), ("c3", "utf8/truncated"), ("f09f98", "utf8/truncated"),
            ("e28241", "utf8/bad-continuation"),
        ]
        for hexs, reason in cases:
            with self.subTest(bytes=hexs):
                r = rpn("x:" + hexs, "fromb", "dup", "len", "pn", "ps")
                if reason is None:
                    self.assertRun(r, status=0, err="",
                                   out="%d\n%s\n" % (len(hexs) // 2, bytes.fromhex(hexs).decode()))
                else:
                    self.assertRun(r, status=120, out="", err_lines=value_trap(reason))

    def test_byte_vector_table(self):
        cases = [  # (tokens, printed lines)
            (["n:3", "zeros", "bcopy", "pv"], ["0,0,0"]),
            (["x:010203", "n:3", "n:3", "bslice", "count", "pn"], ["0"]),
            (["x:010203", "n:1", "n:3", "bslice", "pv"], ["2,3"]),
            (["v:1,300", "v:-1", "bconcat", "pv"], ["1,300,-1"]),   # not checked
            (["x:68", "x:69", "bconcat", "fromb", "ps"], ["hi"]),
            (["x:", "fromb", "len", "pn"], ["0"]),
        ]
        for tokens, lines in cases:
            with self.subTest(tokens=tokens):
                r = rpn(*tokens)
                self.assertRun(r, status=0, err="")
                self.assertEqual(r.out_lines, lines)

    def test_byte_vector_traps(self):
        cases = [  # (tokens, stderr lines)
            (["v:1,256", "bcopy"], value_trap("bytes/item-out-of-range")),
            (["v:-1", "bcopy"], value_trap("bytes/item-out-of-range")),
            (["v:1,300", "v:1", "bconcat", "bcopy"], value_trap("bytes/item-out-of-range")),
            (["x:0102", "n:0", "n:3", "bslice"], value_trap("bytes/slice-bounds")),
            (["x:0102", "n:2", "n:1", "bslice"], value_trap("bytes/slice-bounds")),
            (["x:0102", "n:-1", "n:1", "bslice"], value_trap("bytes/slice-bounds")),
            (["v:65,300", "fromb"], [SIGILL]),      # plain, not a value trap
            (["n:4194304", "zeros", "dup", "bconcat", "n:1", "zeros", "bconcat"],
             value_trap("bytes/too-large")),
            (["n:8388609", "zeros", "fromb"], value_trap("string/too-large")),
            (["n:8388609", "zeros", "bcopy"], value_trap("bytes/too-large")),
        ]
        for tokens, err in cases:
            with self.subTest(tokens=tokens):
                self.assertRun(rpn(*tokens), status=120, out="", err_lines=err)

    def test_concat_of_exactly_8_mib(self):
        r = rpn("n:4194304", "zeros", "dup", "bconcat", "count", "pn")
        self.assertRun(r, status=0, out="8388608\n", err="")


class Vectors(zevo.ZevoTest):
    def test_operation_table(self):
        cases = [
            (["v:1,2,3", "n:1", "n:9", "assoc", "pv"], ["1,9,3"]),
            (["v:1,2,3", "n:3", "drop", "count", "pn"], ["0"]),
            (["v:1,2,3", "n:1", "drop", "n:0", "n:7", "set", "pv"], ["7,3"]),
            (["n:0", "zeros", "count", "pn"], ["0"]),
            (["v:5,6", "n:1", "nth", "pn"], ["6"]),
        ]
        for tokens, lines in cases:
            with self.subTest(tokens=tokens):
                r = rpn(*tokens)
                self.assertRun(r, status=0, err="")
                self.assertEqual(r.out_lines, lines)

    def test_set_through_drop_is_seen_by_source(self):
        # v, then a view of v from 1; set item 0 of the view; print both.
        r = rpn("v:1,2,3", "dup", "n:1", "drop", "n:0", "n:7", "set", "pv", "pv")
        self.assertRun(r, status=0, err="", out="7,3\n1,7,3\n")

    def test_plain_traps(self):
        cases = [
            ["v:1,2", "n:2", "nth"], ["v:1,2", "n:-1", "nth"],
            ["v:1,2", "n:2", "n:0", "set"], ["v:1,2", "n:2", "n:0", "assoc"],
            ["v:1,2", "n:3", "drop"], ["v:1,2", "n:-1", "drop"],
            ["n:-1", "zeros"], ["n:33554433", "zeros"],
            ["n:0", "count"], ["n:99", "n:1", "conj"],
        ]
        for tokens in cases:
            with self.subTest(tokens=tokens):
                self.assertRun(rpn(*tokens), status=120, out="", err_lines=[SIGILL])

    def test_conj_paths_in_usage_report(self):
        cases = [  # (scenario, result, expected counters)
            ("conj-tail", 3, {"vectors": 4, "vector-items": 3, "conj": 3, "conj-tail": 3,
                              "conj-region": 0, "conj-copy": 0, "copied-words": 0,
                              "reserved-words": 0, "regions": 0}),
            # copy of an empty vector: region of 4 (3 spare); a region append;
            # a copy of 1 item: region of 4 (2 spare).
            ("conj-paths", 1342, {"vectors": 6, "vector-items": 1 + 4 + 4, "conj": 4,
                                  "conj-tail": 1, "conj-region": 1, "conj-copy": 2,
                                  "copied-words": 1, "reserved-words": 3 + 2, "regions": 2}),
            # copying 3 items takes 8: 4 in use, 4 spare.
            ("conj-copy3", 4, {"vectors": 8, "vector-items": 3 + 1 + 8, "conj": 5,
                               "conj-tail": 4, "conj-copy": 1, "copied-words": 3,
                               "reserved-words": 4, "regions": 1}),
        ]
        for name, result, want in cases:
            with self.subTest(scenario=name):
                r, got, c = scenario(name)
                self.assertEqual(got, result, r)
                self.assertEqual({k: c[k] for k in want}, want)
                self.assertEqual(c["heap-bytes"], 16 * c["pairs"] + c["string-pool-bytes"]
                                 + 16 * c["vectors"] + 8 * c["vector-items"])

    def test_chain_of_appends_copies_logarithmically(self):
        r, got, c = scenario("conj-chain")
        self.assertEqual(got, 999, r)
        # 1000 appends to v with an allocation between each: every copy
        # doubles the reserve, so only about log2(1000) copies happen.
        self.assertLessEqual(c["conj-copy"], 10)
        self.assertEqual(c["conj-copy"] + c["conj-region"] + c["conj-tail"], c["conj"])
        self.assertLess(c["copied-words"], 2 * 1000)


class ScopesAndLinkweb(zevo.ZevoTest):
    def test_release_rolls_back_and_reuses_numbers(self):
        r, got, c = scenario("scope")
        self.assertEqual(got, 1, r)
        # Kept: 'k', 'eep', 'keep' and the 'n' / 'keep' literals after the
        # release; one vector of the scope's vectors was made again.
        self.assertEqual(c["pairs"], 5)
        self.assertEqual(c["string-pool-bytes"], 4)
        self.assertEqual((c["vectors"], c["vector-items"], c["regions"]), (3, 1, 0))
        self.assertEqual(c["scope-releases"], 1)
        self.assertEqual((c["conj"], c["conj-copy"], c["reserved-words"]), (3, 1, 2))

    def test_mark_release_edges(self):
        r, got, c = scenario("scope-empty")
        self.assertEqual(got, 0, r)
        self.assertEqual((c["pairs"], c["scope-releases"]), (0, 1))
        for name in ("release-unmarked", "mark-257"):
            with self.subTest(scenario=name):
                r = zevo.run(APP, [name])
                self.assertRun(r, status=120, out="", err_lines=[SIGILL])

    def test_linkweb(self):
        r = rpn("n:1", "n:2", "lget", "pn", "n:1", "n:2", "n:10", "lput", "pn",
                "n:1", "n:2", "n:20", "lput", "pn", "n:1", "n:2", "lget", "pn",
                "n:2", "n:1", "lget", "pn")
        self.assertRun(r, status=0, err="")
        self.assertEqual(r.out_lines, ["-9223372036854775808", "1", "1", "20",
                                       "-9223372036854775808"])


class Capacities(zevo.ZevoTest):
    def test_linkweb_4096_triples(self):
        r, got, _ = scenario("linkweb-full")
        self.assertEqual(got, 40950, r)
        r = zevo.run(APP, ["linkweb-over"])
        self.assertRun(r, status=120, out="",
                       err_lines=["ZEVO_TRAP {:kind :arena :reason :linkweb-exhausted}", SIGILL])

    def test_vector_table(self):
        r, got, c = scenario("vectors-full")
        self.assertEqual(got, 4194304, r)
        r = zevo.run(APP, ["vectors-over"], timeout=300)
        self.assertRun(r, status=120, out="before\n", err_lines=[
            "ZEVO_TRAP {:kind :arena :reason :vector-table-exhausted}", SIGILL,
            "ZEVO_TRAP {:kind :budget :reason :budget/cells :arena :vectors}"])

    def test_pair_table(self):
        if zevo.EMULATED:
            self.skipTest("16,777,216 calls take too long under emulation; same code natively")
        r, got, c = scenario("pairs-full")
        self.assertEqual(got, 16777216, r)
        r = zevo.run(APP, ["pairs-over"], timeout=300)
        self.assertRun(r, status=120, out="", err_lines=[
            SIGILL, "ZEVO_TRAP {:kind :budget :reason :budget/cells :arena :pairs}"])

    def test_string_pool(self):
        r, got, c = scenario("pool-full")
        self.assertEqual(got, (1 << 28) - len("pool-full"), r)
        self.assertEqual(c["string-pool-bytes"], (1 << 28) - len("pool-full"))
        r = zevo.run(APP, ["pool-over"], timeout=300)
        self.assertRun(r, status=120, out="", err_lines=[
            SIGILL, "ZEVO_TRAP {:kind :budget :reason :budget/bytes :arena :string-pool}"])


if __name__ == "__main__":
    zevo.main()
