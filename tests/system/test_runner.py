"""Runner mode (zevo-runner) and loader mode (zevo-loader-test): command-line
rules and messages, argument slots, guest arguments, payload loading."""
import os
import tempfile

import zevo

USAGE = b"zevo-runner: usage: PAYLOAD OFFSET ARITY(0..5) ISA ALLOW [I64-ARG ...] [-- GUEST-ARGS]\n"
PAYLOADS = os.path.join(os.path.dirname(zevo.BIN), "payloads")
ISA = zevo.ARCH  # the runner accepts exactly the name of its own architecture
OTHER_ISA = "x86_64" if ISA == "aarch64" else "aarch64"


def payload(name):
    return os.path.join(PAYLOADS, name + ".bin")


def runner(args, env=None):
    return zevo.run("zevo-runner", [str(a) for a in args], env=env)


class RunnerCommandLine(zevo.ZevoTest):
    def test_runs_payload_and_prints_result(self):
        r = runner([payload("ret"), 0, 0, ISA, 37])
        self.assertRun(r, status=0, out="42\n", err="")

    def test_slots_and_guest_arguments(self):
        r = runner([payload("echo"), 0, 2, ISA, "37,38", 7, -9223372036854775808, "--", "x", "y"])
        length = os.path.getsize(payload("echo"))
        self.assertRun(r, status=0, err="",
                       out="7 -9223372036854775808 0 0 0\n2\nx\ny\n%d\n7\n" % (length + 1))

    def test_signed_arguments(self):
        cases = [  # (argument texts, slots printed)
            (["0", "-0", "9223372036854775807", "-9223372036854775808", "0000000000000000012"],
             "0 0 9223372036854775807 -9223372036854775808 12"),
            (["-1", "5"], "-1 5 0 0 0"),
        ]
        for texts, slots in cases:
            with self.subTest(texts=texts):
                r = runner([payload("echo"), 0, len(texts), ISA, "37,38", *texts])
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.out_lines[0], slots)
                self.assertEqual(r.out_lines[1], "0")

    def test_guest_arguments_after_first_separator_only(self):
        r = runner([payload("echo"), 0, 0, ISA, "37,38", "--", "--", "z"])
        self.assertRun(r, status=0, err="")
        self.assertEqual(r.out_lines[1:4], ["2", "--", "z"])

    def test_usage_errors_status_2(self):
        p = payload("ret")
        cases = [
            [p, 0, 0, ISA],                                   # fewer than five words
            [],
            [p, 0, 1, ISA, 37],                               # ARITY 1, no I64-ARG
            [p, 0, 2, ISA, "-", 7, "--", "x"],                # one I64-ARG before "--" for 2
            [p, 0, 0, ISA, 37, 5],                            # one too many
            [p, 0, 6, ISA, 37, 1, 2, 3, 4, 5, 6],             # ARITY 6
            [p, 0, "x", ISA, 37],                             # ARITY not a decimal
            [p, 0, 0, OTHER_ISA, 37],                         # another architecture
            [p, 0, 0, ISA.upper(), 37],                       # case matters
            [p, 0, 0, ISA + " ", 37],
            [p, -1, 0, ISA, 37],                              # OFFSET signed
            [p, "", 0, ISA, 37],
            [p, "9223372036854775808", 0, ISA, 37],           # OFFSET beyond 2^63-1
            [p, 0, 1, ISA, 37, "9223372036854775808"],        # I64-ARG out of range
            [p, 0, 1, ISA, 37, "-9223372036854775809"],
            [p, 0, 1, ISA, 37, "-"],
            [p, 0, 1, ISA, 37, "+1"],
            [p, 0, 1, ISA, 37, "12345678901234567890"],       # 20 digits
            [p, 0, 1, ISA, 37, ""],
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertRun(runner(args), status=2, out="", err=USAGE)

    def test_malformed_allow_status_2_without_message(self):
        r = runner([payload("ret"), 0, 0, ISA, "37,,38"])
        self.assertRun(r, status=2, out="", err="")

    def test_payload_files(self):
        with tempfile.TemporaryDirectory() as d:
            empty = os.path.join(d, "empty.bin")
            open(empty, "wb").close()
            cases = [  # (path, status)
                (os.path.join(d, "missing.bin"), 1),
                (empty, 2),
                (d, 1),  # a directory opens but cannot be read
            ]
            for path, status in cases:
                with self.subTest(path=path):
                    self.assertRun(runner([path, 0, 0, ISA, 37]), status=status, out="", err=USAGE)

    def test_offset_bound_of_5000_byte_payload(self):
        code = open(payload("ret"), "rb").read()
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "p.bin")
            # ret's code at offset 0, and a return instruction in the last byte
            # on x86-64 (one byte long); on AArch64 offset 4999 is not an
            # instruction boundary, so the run is accepted and then faults.
            last = b"\xc3" if ISA == "x86_64" else b"\x00"
            with open(path, "wb") as f:
                f.write(code + b"\x00" * (4999 - len(code)) + last)
            self.assertEqual(os.path.getsize(path), 5000)
            self.assertRun(runner([path, 5000, 0, ISA, 37]), status=2, out="", err=USAGE)
            self.assertRun(runner([path, 0, 0, ISA, 37]), status=0, out="42\n")
            r = runner([path, 4999, 0, ISA, 37])
            self.assertNotIn(USAGE, r.err)
            if ISA == "x86_64":
                self.assertEqual(r.status, 0, r)
            else:
                self.assertEqual(r.status, 120, r)

    def test_command_mode_and_structured_report(self):
        r = runner([payload("ret"), 0, 1, ISA, 37, 513], env={"ZEVO_COMMAND": ""})
        self.assertRun(r, status=1, out="", err="")
        r = runner([payload("ret"), 0, 1, ISA, 37, -9223372036854775808])
        self.assertRun(r, status=0, out="-9223372036854775808\n", err="")
        r = runner([payload("ret"), 0, 1, ISA, 37, -1], env={"ZEVO_STRUCTURED_REPORT": "1"})
        self.assertRun(r, status=0, err="")
        self.assertTrue(r.out.startswith(b"{:status :ok :result -1 :fuel {:initial "), r)

    def test_payload_pays_fuel(self):
        r = runner([payload("echo"), 0, 0, ISA, "37,38"], env={"ZEVO_FUEL": "3"})
        self.assertEqual(r.status, 120, r)
        self.assertEqual(r.err_lines, [zevo.trap_line("TRAP"),
                                       "ZEVO_TRAP {:kind :budget :reason :budget/fuel}"])

    def test_literal_at_end_of_payload_image(self):
        r = runner([payload("echo"), 0, 0, ISA, "37,38"])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.out_lines[-2], str(os.path.getsize(payload("echo")) + 1))


class LoaderMode(zevo.ZevoTest):
    def test_embedded_payload_runs_with_zero_slots(self):
        r = zevo.run("zevo-loader-test", ["a", "b"])
        length = os.path.getsize(payload("echo"))
        self.assertRun(r, status=7, err="", out="0 0 0 0 0\n2\na\nb\n%d\n" % (length + 1))

    def test_structured_report(self):
        r = zevo.run("zevo-loader-test", [], env={"ZEVO_STRUCTURED_REPORT": ""})
        self.assertEqual(r.status, 0, r)
        self.assertTrue(r.out_lines[-1].startswith("{:status :ok :result 7 "), r)


if __name__ == "__main__":
    zevo.main()
