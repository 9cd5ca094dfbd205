"""The result oracle's judgement, and the value lines each client's output
gives it."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "server"))

import clients  # noqa: E402
from oracle import wrong_values  # noqa: E402

EXPECTED = ["value a: 1", "value b: 2", "value c: 3"]


class JudgementTest(unittest.TestCase):
    def test_values_against_the_unchanged_session(self):
        cases = [  # (lines read, error came, first differing line or None)
            (EXPECTED, False, None),
            (EXPECTED, True, None),
            (EXPECTED[:2], True, None),
            ([], True, None),
            (EXPECTED[:2], False, 2),                   # values missing, no error
            ([], False, 0),
            (["value a: 1", "value b: 7"], True, 1),    # a wrong value, then an error
            (["value a: 1", "value b: 7", "value c: 3"], False, 1),
            (EXPECTED + ["value d: 4"], False, 3),      # a value too many
            (EXPECTED + ["value d: 4"], True, 3),
        ]
        for lines, error, differing in cases:
            with self.subTest(lines=lines, error=error):
                wrong = wrong_values((lines, error), EXPECTED)
                self.assertEqual(differing, wrong and wrong["line"])

    def test_the_report_names_both_lines(self):
        self.assertEqual({"line": 1, "read": "value b: 7", "expected": "value b: 2"},
                         wrong_values((["value a: 1", "value b: 7"], False), EXPECTED))
        self.assertEqual({"line": 3, "read": "(no more values)", "expected": "value d: 4"},
                         wrong_values((EXPECTED, False), EXPECTED + ["value d: 4"]))


class ClientValuesTest(unittest.TestCase):
    def test_python_session_values_end_at_the_first_failed_step(self):
        output = "\n".join(["value fill statuses: (True,)", "step fill: ok",
                            "value select row: (1,)", "step select: OperationalError (-10905, 'x')",
                            "value prepared row: (2,)", "step prepared: ok"])
        self.assertEqual((["value fill statuses: (True,)", "value select row: (1,)"], True),
                         clients.PythonClient.values(output))
        self.assertEqual((["value a: 1"], True),
                         clients.PythonClient.values("value a: 1\nUNEXPECTED in step select: KeyError\n"
                                                     "value b: 2\n"))
        self.assertEqual((["value a: 1"], False), clients.PythonClient.values("value a: 1\nstep a: ok\n"))

    def test_cpp_program_values_end_at_the_first_failed_call(self):
        output = "\n".join(["-- table transfer", "  value rows written: \"1000\"",
                            "  commit()                 ok", "    error -10316: refused",
                            "  value row status: \"-3\"", "  read(128 rows)           FAILED",
                            "    returned 1, wanted 0", "  value rows of the reader: \"\""])
        self.assertEqual((["  value rows written: \"1000\"", "  value row status: \"-3\""], True),
                         clients.CppClient.values(output))
        self.assertEqual(([], True), clients.CppClient.values("== KELDOR\nconnect failed\n"))


if __name__ == "__main__":
    unittest.main()
