"""The application header's helpers on the real runtime, and the digest of a
byte vector (wire 3's byte-vector form).

zevo-helpersapp runs the decimal and hexadecimal conversions and the digest
forms, one line per step; zevo-netapp names soft replies by the header's
constants ("45? REQUEST" prints ZV_REPLY_REFUSED), against real sockets.
"""
import hashlib
import os
import socket
import tempfile

import zevo

APP = "zevo-helpersapp"
SIGILL = zevo.trap_line("ILL")
MAX = 2**63 - 1


def run(args, allow="37,38,39", env=None):
    return zevo.run(APP, args, env={"ZEVO_ALLOW": allow, **(env or {})})


def steps(pairs):
    return [word for pair in pairs for word in pair]


class Conversions(zevo.ZevoTest):
    def test_decimal_and_hexadecimal(self):
        cases = [
            # zv_parse_decimal, then zv_decimal of what it found
            (("dec", "0"), "0"),
            (("dec", "-0"), "0"),
            (("dec", "007"), "7"),
            (("dec", "-42"), "-42"),
            (("dec", str(MAX)), str(MAX)),
            (("dec", str(-MAX)), str(-MAX)),
            (("dec", str(MAX + 1)), "absent"),
            (("dec", str(-MAX - 1)), "absent"),
            (("dec", ""), "absent"),
            (("dec", "-"), "absent"),
            (("dec", "+1"), "absent"),
            (("dec", "1 "), "absent"),
            (("dec", "0x1f"), "absent"),
            (("dec", "\u0661\u0662"), "absent"),  # digits, but not ASCII ones
            (("min", "-"), str(-MAX - 1)),
            # text to bytes to hexadecimal, and hexadecimal to bytes
            (("hex", ""), ""),
            (("hex", "h\u00e9llo \u20ac\U0001d11e"),
             "h\u00e9llo \u20ac\U0001d11e".encode().hex()),
            (("unhex", ""), "0:"),
            (("unhex", "00ff0a7f80"), "5:00ff0a7f80"),
            (("unhex", bytes(range(256)).hex()), "256:" + bytes(range(256)).hex()),
            (("unhex", "0"), "absent"),
            (("unhex", "0g"), "absent"),
            (("unhex", "00FF"), "absent"),
            (("unhex", " 00"), "absent"),
            (("unhex", "\u00e9\u00e9"), "absent"),
            (("item", "255"), "61ff"),
        ]
        r = run(steps(c for c, _ in cases))
        self.assertRun(r, status=0, err="")
        self.assertEqual(r.out.decode().split("\n")[:-1], [want for _, want in cases])

    def test_misuse_stops_the_run(self):
        cases = [
            # the parser's absent answer used unchecked as a vector handle
            (["count", "zz"], [SIGILL]),
            # an item that is not a byte, refused by the runtime's own check
            (["item", "256"], [SIGILL, "ZEVO_TRAP {:kind :value :reason :bytes/item-out-of-range}"]),
            (["item", "-1"], [SIGILL, "ZEVO_TRAP {:kind :value :reason :bytes/item-out-of-range}"]),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertRun(run(["dec", "1"] + args), status=120, out="1\n", err_lines=err)


class DigestOfBytes(zevo.ZevoTest):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def file(self, name, data):
        path = os.path.join(self.root, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_files_of_any_bytes(self):
        files = {
            "empty": b"",
            "binary": b"\x00\x01zevo\x00\xff\xfe\xc0\xaf\xed\xa0\x80\n" * 3,
            "text": "h\u00e9llo\n".encode(),
            "large": bytes((i * 7 + i // 251) & 0xFF for i in range(3 * 1024 * 1024 + 5)),
        }
        paths = [self.file(name, data) for name, data in files.items()]
        args = steps(("file", p) for p in paths)
        # The same bytes in hexadecimal, and text through the string form.
        args += ["bytes", files["binary"].hex(), "text", "h\u00e9llo\n"]
        r = run(args, allow="3,35,37,38,39", env={"ZEVO_CAP_RESOURCES_35": self.root})
        want = [hashlib.sha256(d).hexdigest() for d in files.values()]
        want += [hashlib.sha256(files["binary"]).hexdigest(), hashlib.sha256(files["text"]).hexdigest()]
        self.assertRun(r, status=0, err="")
        self.assertEqual(r.out_lines, want)

    def test_the_byte_form_needs_the_wire(self):
        r = run(["bytes", "00"], allow="37,38,39")
        self.assertRun(r, status=120, out="", err_lines=[SIGILL])


class SoftReplies(zevo.ZevoTest):
    """The header's constants are the words the runtime answers."""

    def test_named_by_the_constants(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        listen = "127.0.0.1:%d" % port
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "five"), "wb") as f:
                f.write(b"hello")
            script = [
                ("45?", "224.0.0.1:9 1000"),       # unreachable
                ("45?", listen + " 1000"),          # refused: nothing listens yet
                ("43", listen),                     # 1
                ("44?", "1 0"),                     # timeout
                ("45", listen + " 1000"),           # 2
                ("44", "1 1000"),                   # 3
                ("49?", "3 %s/absent" % root),      # missing
                ("49", "3 %s/five" % root),
                ("49", "3"),
                ("49?", "3"),                       # done
                ("47?", "3"),                       # closed
                ("46", "2 100 1000"),
                ("46?", "2 100 1000"),              # end of stream
            ]
            env = {"ZEVO_ALLOW": "35,37,38,39,43,44,45,46,47,49", "ZEVO_CAP_RESOURCES_35": root,
                   "ZEVO_CAP_RESOURCES_43": listen,
                   "ZEVO_CAP_RESOURCES_45": "224.0.0.1:9," + listen}
            r = zevo.run("zevo-netapp", steps(script), env=env, timeout=90)
        self.assertRun(r, status=0, err="")
        self.assertEqual(r.out_lines, [
            "ZV_REPLY_UNREACHABLE", "ZV_REPLY_REFUSED", "1", "ZV_REPLY_TIMEOUT", "2", "3",
            "ZV_REPLY_MISSING", "5", "5", "ZV_REPLY_DONE", "ZV_REPLY_CLOSED", "68656c6c6f",
            "ZV_REPLY_END"])


    def test_in_a_check(self):
        # A check binds nothing: a granted listen answers "checked", and a
        # refused request "refused" (named, and the check's status is 2).
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            listen = "127.0.0.1:%d" % s.getsockname()[1]
        env = {"ZEVO_ALLOW": "37,38,39,43,45", "ZEVO_CAP_RESOURCES_43": listen}
        r = zevo.run("zevo-netapp", ["--check", "43?", listen, "45?", listen + " 100"], env=env)
        self.assertRun(r, status=2, out="ZV_REPLY_CHECKED\nZV_REPLY_REFUSED\n")


if __name__ == "__main__":
    zevo.main()
