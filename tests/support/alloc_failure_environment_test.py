#!/usr/bin/python3
"""A swept test starts from the stage's environment without what belongs to
the stage alone: its locale, and the depth of a complete run, so that a test
that is a sweep of its own runs its slice under each allocation failure."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from alloc_failure_sweep import test_environment  # noqa: E402


class TestEnvironment(unittest.TestCase):
    def test_the_stage_settings_go_and_the_rest_stays(self):
        stage = {"KELDOR_SWEEP_DEPTH": "deep", "KELDOR_SWEEP_SEED": "20804", "KELDOR_TEST_LOCALE": "1",
                 "LOCPATH": "/tmp/locales", "LC_ALL": "tr_TR.UTF-8", "LANG": "tr_TR.UTF-8", "LANGUAGE": "tr",
                 "PATH": "/usr/bin", "KELDOR_BUILD_DIR": "/build"}
        self.assertEqual(test_environment(stage),
                         {"KELDOR_SWEEP_SEED": "20804", "PATH": "/usr/bin", "KELDOR_BUILD_DIR": "/build"})
        self.assertEqual(stage["KELDOR_SWEEP_DEPTH"], "deep", "the stage's own environment is left as it was")


if __name__ == "__main__":
    unittest.main()
