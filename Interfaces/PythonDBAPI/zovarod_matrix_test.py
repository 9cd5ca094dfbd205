"""The Python module's read paths over the conversion matrix's values: every
value of every column type (tests/support/round_trip_oracle.py's
MATRIX_TYPES), written through parameters and read back by fetchone, by
fetchone with LOB objects and as an output parameter of callproc, each
compared with the one value the oracle names."""

import os
import sys
import unittest

import dirodiru
from dirodiru_testing import CursorTestCase, SOURCE

sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import round_trip_oracle as oracle  # noqa: E402


def whole(value, kind):
    """A value fetched with LOB objects as fetchone gives it: a LOB read
    whole (read() gives None for an empty one)."""
    if not isinstance(value, dirodiru.LOB):
        return value
    data = value.read()
    if data is None:
        return b"" if kind == "bytes" else ""
    return bytes(data) if kind == "bytes" else data


class ConversionMatrixTest(CursorTestCase):

    def test_every_read_path_gives_the_oracles_value(self):
        for table, declared, kind, values, hosts in oracle.MATRIX_TYPES:
            with self.subTest(declared=declared, table=table):
                self.table(table, "k INTEGER, v %s" % declared)
                rows = tuple((key, value) for key, value in enumerate(values)) + ((len(values), None),)
                self.cursor.executemany("INSERT INTO %s VALUES (?, ?)" % table, rows)
                expected = [(key, None if value is None else oracle.python_value(declared, kind, value))
                            for key, value in rows]
                select = "SELECT k, v FROM %s ORDER BY k" % table
                self.assertEqual(expected, [tuple(row) for row in self.rows(select)], "fetchone")
                self.cursor.execute(select)
                with_lobs = []
                row = self.cursor.fetchone(uselob=True)
                while row is not None:
                    with_lobs.append(tuple(whole(v, kind) for v in row))
                    row = self.cursor.fetchone(uselob=True)
                self.assertEqual(expected, with_lobs, "fetchone with LOB objects")
                for key, value in expected:
                    got = self.cursor.callproc("CALL column_value('%s', ?, ?, ?)" % table, (key, None, None))
                    self.assertEqual((key, value, key), tuple(whole(v, kind) for v in got), "output parameter")


if __name__ == "__main__":
    unittest.main()
