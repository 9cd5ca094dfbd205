"""How prepared statements are described: the column each INSERT marker fills,
and the type code of BOOLEAN parameters and columns at each data format version.

The oracle is the metadata layout as the client reads it (statement_client.py)
and the values SQLite stored.
"""

import unittest

from statement_client import (
    P_PARAMETER_METADATA, P_RESULT_METADATA, P_STATEMENT_ID, field, parameter_metadata,
    result_metadata)
from statements_test import StatementTestCase

TINYINT, INT, DECIMAL, DATE, NVARCHAR, BOOLEAN = 1, 3, 5, 14, 11, 28


class MarkerColumnTest(StatementTestCase):
    def setUp(self):
        super().setUp()
        self.c = self.statement_client()
        self.c.direct("CREATE TABLE IF NOT EXISTS desc_markers "
                      "(k INT, s NVARCHAR(10), d DECIMAL(5,2), t DATE)")
        self.c.direct("DELETE FROM desc_markers")

    def described(self, sql):
        reply = self.c.prepare(sql)
        self.assertEqual(reply.kind, 2, reply.errors() if reply.kind == 5 else "")
        _, n, data = reply.part(P_PARAMETER_METADATA)
        return reply.part(P_STATEMENT_ID)[2], [(m["name"], m["type"])
                                               for m in parameter_metadata(n, data)]

    def test_each_marker_is_described_by_the_column_it_fills(self):
        cases = [
            ("INSERT INTO desc_markers VALUES (1, ?, ?, ?)",
             [("s", NVARCHAR), ("d", DECIMAL), ("t", DATE)]),
            ("INSERT INTO desc_markers VALUES (?, 'x', 1.5, ?)", [("k", INT), ("t", DATE)]),
            ("INSERT INTO desc_markers (k, s, d) VALUES (1, ?, ?)",
             [("s", NVARCHAR), ("d", DECIMAL)]),
            ("INSERT INTO desc_markers (d, k) VALUES (?, 2)", [("d", DECIMAL)]),
            # Every row of a VALUES list counts its places anew.
            ("INSERT INTO desc_markers (k, s) VALUES (1, ?), (?, 'y')",
             [("s", NVARCHAR), ("k", INT)]),
            # A marker inside an expression fills the column of its item.
            ("INSERT INTO desc_markers VALUES (1, UPPER(?), (2 + ?), '2024-01-01')",
             [("s", NVARCHAR), ("d", DECIMAL)]),
            # Without VALUES the markers fill the columns in their order.
            ("INSERT INTO desc_markers SELECT ?, ?, 1, NULL", [("k", INT), ("s", NVARCHAR)]),
        ]
        for sql, want in cases:
            with self.subTest(sql=sql):
                self.assertEqual(self.described(sql)[1], want)

    def test_values_are_converted_for_the_column_they_fill(self):
        statement, _ = self.described("INSERT INTO desc_markers VALUES (1, ?, ?, ?)")
        reply = self.c.execute(statement, [[field("abc"), field(" 1.5"), field("2024-01-31")]])
        self.assertEqual(reply.rows_affected(), [1])
        self.assertEqual(self.stored("SELECT k, s, d, t FROM desc_markers"),
                         [(1, "abc", "1.50", "2024-01-31")])


class BooleanDescriptionTest(StatementTestCase):
    def test_boolean_type_code_by_data_format_version(self):
        # Parameters are BOOLEAN at every version the server agrees on (1 and
        # up); result columns only at version 7, the one whose result types
        # know BOOLEAN, and TINYINT below.
        self.statement_client().direct("CREATE TABLE desc_flags (k INT, f BOOLEAN)")
        for version, column in ((1, TINYINT), (3, TINYINT), (4, TINYINT), (6, TINYINT),
                                (7, BOOLEAN)):
            with self.subTest(version=version):
                c = self.statement_client(data_format=version)
                reply = c.prepare("INSERT INTO desc_flags VALUES (?, ?)")
                _, n, data = reply.part(P_PARAMETER_METADATA)
                self.assertEqual([m["type"] for m in parameter_metadata(n, data)],
                                 [INT, BOOLEAN])
                reply = c.execute(reply.part(P_STATEMENT_ID)[2],
                                  [[field(version, 3), field(version % 2 == 1)]])
                self.assertEqual(reply.rows_affected(), [1])
                reply = c.prepare("SELECT k, f FROM desc_flags")
                _, n, data = reply.part(P_RESULT_METADATA)
                self.assertEqual([m["type"] for m in result_metadata(n, data)], [INT, column])
        self.assertEqual(self.stored("SELECT k, f FROM desc_flags ORDER BY k"),
                         [(1, 1), (3, 1), (4, 0), (6, 0), (7, 1)])


if __name__ == "__main__":
    unittest.main()
