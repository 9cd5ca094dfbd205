#!/usr/bin/python3
"""A test program asked for the allocation failure mode without the failing
heap preloaded ends with a setup report and status 2, not a crash."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

PROGRAM = sys.argv.pop(1) if len(sys.argv) > 1 else None


class ModeWithoutTheFailingHeap(unittest.TestCase):
    def test_the_setup_is_reported(self):
        with tempfile.TemporaryDirectory() as scratch:
            report = os.path.join(scratch, "report.jsonl")
            env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
            env["KELDOR_ALLOC_FAILURE"] = report
            done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 2, done.stderr[-2000:])
            with open(report, encoding="utf-8") as lines:
                events = [json.loads(line)["event"] for line in lines if line.strip()]
            self.assertEqual(events, ["setup"])


if __name__ == "__main__":
    unittest.main()
