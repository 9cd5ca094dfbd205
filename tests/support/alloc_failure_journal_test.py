#!/usr/bin/python3
"""A run with a journal records each test it swept, and a second run with
the same journal leaves those tests out: a stopped complete run goes on
where it stopped."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else None
SWEEP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "alloc_failure_sweep.py")
# A short test of a small program, at one point.
ROW, TEST = "crt_hash_test", "HashDigest.PiecewiseInputEqualsOneShot"


class Journal(unittest.TestCase):
    def sweep(self, journal):
        return subprocess.run([sys.executable, SWEEP, "--build", BUILD, "run", "--jobs", "1",
                               "--only", "^%s$" % ROW, "--test", "^%s$" % TEST, "--points", "1",
                               "--journal", journal], capture_output=True, text=True, timeout=300)

    def test_a_second_run_leaves_out_what_the_first_swept(self):
        with tempfile.TemporaryDirectory() as scratch:
            journal = os.path.join(scratch, "journal.jsonl")
            first = self.sweep(journal)
            self.assertEqual(first.returncode, 0, first.stdout[-2000:] + first.stderr[-2000:])
            with open(journal, encoding="utf-8") as f:
                records = [json.loads(line) for line in f if line.strip()]
            self.assertEqual([(r["row"], r["test"], r["status"]) for r in records], [(ROW, TEST, "done")])
            second = self.sweep(journal)
            self.assertEqual(second.returncode, 0, second.stdout[-2000:] + second.stderr[-2000:])
            self.assertIn("1 test(s) already in", second.stdout)
            self.assertIn("alloc_failure_sweep: 0 test(s)", second.stdout)
            with open(journal, encoding="utf-8") as f:
                self.assertEqual(sum(1 for line in f if line.strip()), 1)


if __name__ == "__main__":
    unittest.main()
