"""Every route against every other (zovarod_routes.py): in the test command
a dated slice of the units, with a few rows of each read one by one; in the
complete run (KELDOR_SWEEP_DEPTH=deep) every unit and every row. The cases
that found faults run every time, and a check fails when the code's tables
hold a type or a method that no unit or route reaches."""

import os
import sys
import time
import unittest

from dirodiru_testing import SOURCE, dirodiru, harness

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import sweep_plan  # noqa: E402
import zovarod_routes as routes  # noqa: E402
import zovarod_routes_cases as cases  # noqa: E402

# The slice of the test command: units, and rows of each read one by one.
SLICE_UNITS = 40
SLICE_ROWS = 3

# The cases that found faults, each with the values that showed it.
REGRESSIONS = {
    "bytes of a text prepared as str before are read as bytes (Latin-1)": ("NVARCHAR(20)", "str", ["caf\u00e9"]),
    "a LOB parameter whose close the server refused leaves the cursor usable": ("NCLOB", "str", ["\ud800", "a"]),
    "a LOB parameter dropped unwritten leaves the cursor usable": ("NCLOB", "bytes", [b"\xff", b"abc"]),
    "a str written to a BLOB through a LOB object stores a str parameter's bytes": ("BLOB", "str", ["caf\u00e9"]),
    "CESU-8 written to an NCLOB in pieces cut inside characters stores it whole":
        ("NCLOB", "bytes", [b"caf\xc3\xa9", b"\xed\xa0\xbd\xed\xb8\x80"]),
}


class RoutesTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.plan = sweep_plan.SweepPlan("dirodiru_routes")
        cls.server = harness.TestServer(lifetime=6 * 3600).start()
        cls.routes = routes.Routes(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.routes.close()
        cls.server.stop()

    def sample(self, keys):
        """The rows read one by one: all of them in a complete run."""
        if self.plan.deep or len(keys) <= SLICE_ROWS:
            return list(keys)
        return sorted(self.plan.random.sample(list(keys), SLICE_ROWS))

    def run_units(self, chosen, sample):
        started = time.process_time(), time.time()
        problems, comparisons = routes.run_units(self.routes, chosen, sample)
        print("routes: %d units, %d comparisons, %.1f s CPU, %.1f s" % (
            len(chosen), comparisons, time.process_time() - started[0], time.time() - started[1]), file=sys.stderr)
        return problems

    def test_the_code_tables_reach_a_unit_or_route(self):
        cursor = self.routes.connection.cursor()
        self.assertEqual([], routes.completeness_problems(cursor, dirodiru.LOB()))

    def test_the_cases_that_found_faults(self):
        for name, (declared, kind, values) in REGRESSIONS.items():
            with self.subTest(name):
                problems = self.run_units([cases.unit_of(declared, kind, values)], list)
                self.assertEqual([], problems)

    def test_every_route_agrees_with_every_other(self):
        chosen = self.plan.slice(cases.units(), SLICE_UNITS)
        print("routes: units %s" % ", ".join(cases.unit_name(column, kind) for column, kind, _ in chosen),
              file=sys.stderr)
        problems = self.run_units(chosen, self.sample)
        self.assertEqual([], problems[:50], "%d problems" % len(problems))


if __name__ == "__main__":
    unittest.main()
